// The map: its start once the status row is up, the target pin, the device marker, the popup of a
// clicked point. Until the map library has started every call here leaves the map alone; the
// start itself draws what the page already holds (route, device).
import { node, page } from "./page.js";
import { drawRoute, waypointsChanged } from "./route.js";
import { sendLocation } from "./location.js";
import { deviceReady, updateButtons } from "./status.js";
import { watchTiles } from "./offline.js";

const TILES = "https://services.arcgisonline.com/ArcGIS/rest/services/Canvas/";
const START = { center: [2.6502, 39.5696], zoom: 3 };
// The map library's own texts that the page can show (its buttons, the canvas, the markers).
const LOCALE = {
  "AttributionControl.ToggleAttribution": "Mostrar u ocultar la atribución",
  "AttributionControl.MapFeedback": "Comentarios sobre el mapa",
  "LogoControl.Title": "Logotipo de MapLibre",
  "Map.Title": "Mapa: haz clic en un punto para elegirlo; con el iPhone conectado, las flechas lo hacen caminar",
  "Marker.Title": "Punto en el mapa",
  "NavigationControl.ResetBearing": "Orientar el mapa al norte",
  "NavigationControl.ZoomIn": "Acercar",
  "NavigationControl.ZoomOut": "Alejar",
  "Popup.Close": "Cerrar",
};

let targetPin = null, deviceMarker = null, popup = null;

// Runs the map library (downloaded beside the page) and starts the map. Running it costs the
// browser a long task, which must not come before the first State on screen.
export function startMap() {
  const script = document.createElement("script");
  script.src = document.getElementById("maplibre").href;
  script.addEventListener("load", createMap, { once: true });
  document.head.append(script);
}

function createMap() {
  const maplibregl = window.maplibregl;
  let map;
  try {
    map = new maplibregl.Map({
      container: "map",
      style: {
        version: 8,
        sources: {
          base: { type: "raster", tileSize: 256, tiles: [TILES + "World_Dark_Gray_Base/MapServer/tile/{z}/{y}/{x}"], attribution: "Esri · © OpenStreetMap" },
          labels: { type: "raster", tileSize: 256, tiles: [TILES + "World_Dark_Gray_Reference/MapServer/tile/{z}/{y}/{x}"] },
        },
        layers: [{ id: "base", type: "raster", source: "base" }],
      },
      center: START.center,
      zoom: START.zoom,
      locale: LOCALE,
      attributionControl: { customAttribution: '<a href="/vendor/maplibre-gl-4.7.1/LICENSE.txt" target="_blank">Licencia de MapLibre</a>' },
    });
  } catch {
    // Without WebGL there is no map; everything else still works.
    return;
  }
  page.map = map;
  watchTiles(map);
  map.addControl(new maplibregl.NavigationControl({ showCompass: false }), "bottom-right");
  new ResizeObserver(() => map.resize()).observe(map.getContainer());
  map.on("load", () => {
    map.addSource("route", { type: "geojson", data: { type: "FeatureCollection", features: [] } });
    map.addLayer({ id: "route-line", type: "line", source: "route", filter: ["==", ["geometry-type"], "LineString"],
      layout: { "line-cap": "round", "line-join": "round" }, paint: { "line-color": "#0a84ff", "line-width": 4, "line-opacity": 0.85 } });
    map.addLayer({ id: "route-pts", type: "circle", source: "route", filter: ["==", ["geometry-type"], "Point"],
      paint: { "circle-radius": 4, "circle-color": "#ffffff", "circle-stroke-color": "#0a84ff", "circle-stroke-width": 2 } });
    map.addLayer({ id: "labels", type: "raster", source: "labels" });
    drawRoute();
  });
  map.on("click", (e) => onMapClick([e.lngLat.lng, e.lngLat.lat], e.originalEvent.detail));
  map.on("rotate", pointDevice);
  applyDrawingMode();
  if (page.target) chooseTarget(page.target, false);
  placeDevice();
}

export function removePopup() {
  if (popup) popup.remove();
  popup = null;
}

// While drawing, a double-click is one point: it neither zooms nor adds its second click.
export function applyDrawingMode() {
  if (!page.map) return;
  if (page.drawing) page.map.doubleClickZoom.disable();
  else page.map.doubleClickZoom.enable();
}

function onMapClick(point, clickCount) {
  if (page.drawing) {
    if (clickCount > 1) return;
    page.waypoints.push(point);
    waypointsChanged();
    return;
  }
  chooseTarget(point, false);
  removePopup();
  const content = deviceReady()
    ? node("button", { class: "btn primary", type: "button", text: "Llevar el iPhone aquí", onclick: () => { removePopup(); sendLocation(point); } })
    : node("div", { text: "Conecta el iPhone para llevarlo aquí." });
  popup = new window.maplibregl.Popup({ offset: 38, closeButton: false }).setLngLat(point).setDOMContent(content).addTo(page.map);
}

export function chooseTarget(point, fly) {
  page.target = point;
  const map = page.map;
  if (map) {
    if (!targetPin) targetPin = new window.maplibregl.Marker({ color: "#ff9f0a", className: "target-pin" });
    targetPin.setLngLat(point).addTo(map);
    if (fly) map.flyTo({ center: point, zoom: Math.max(map.getZoom(), 14) });
  }
  updateButtons();
}

export function clearTarget() {
  page.target = null;
  if (targetPin) targetPin.remove();
  updateButtons();
}

export function flyTo(options) {
  if (page.map) page.map.flyTo(options);
}

// The device marker where the State puts the iPhone; the first position seen moves the camera.
export function placeDevice() {
  const location = page.state.location;
  const map = page.map;
  if (!location) {
    if (deviceMarker) deviceMarker.remove();
    return;
  }
  if (!map) return;
  const at = [location[1], location[0]];
  if (!deviceMarker) {
    const el = node("div", { class: "device" },
      node("div", { class: "pt" }, node("div", { class: "heading" })), node("div", { class: "tag", text: "Tu iPhone" }));
    deviceMarker = new window.maplibregl.Marker({ element: el, anchor: "top", offset: [0, -13] });
  }
  deviceMarker.setLngLat(at).addTo(map);
  pointDevice();
  if (!page.flewToDevice) map.jumpTo({ center: at, zoom: 13 });
  page.flewToDevice = true;
}

// While walking the marker points where the phone heads, drawn against the map as it is turned.
function pointDevice() {
  if (!deviceMarker) return;
  const { walking, heading } = page.state;
  const el = deviceMarker.getElement();
  el.classList.toggle("walking", !!walking && typeof heading === "number");
  if (walking && typeof heading === "number") el.style.setProperty("--heading", heading - page.map.getBearing() + "deg");
}
