// The "Ruta" pane: drawing a route on the map, its length and the speed (playback.js plays it).
import { $, page } from "./page.js";
import { applyDrawingMode, removePopup } from "./map.js";
import { updateButtons } from "./status.js";
import { followStreets } from "./streets.js";

export function haversine([lon1, lat1], [lon2, lat2]) {
  const rad = Math.PI / 180, dLat = (lat2 - lat1) * rad, dLon = (lon2 - lon1) * rad;
  const a = Math.sin(dLat / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.sqrt(a));
}

// The line is what "Recorrer" plays (the streets' path when there is one); the dots are the
// user's own points, left out for a long imported track, where they would hide the line and
// slow the map down.
const MOST_DOTS = 500;
export function drawRoute() {
  const waypoints = page.waypoints;
  const line = page.streetPath ?? waypoints;
  const source = page.map && page.map.getSource("route");
  if (source) {
    source.setData({ type: "FeatureCollection", features: [
      { type: "Feature", properties: {}, geometry: { type: "LineString", coordinates: line } },
      ...(waypoints.length <= MOST_DOTS ? waypoints : []).map((p) => ({ type: "Feature", properties: {}, geometry: { type: "Point", coordinates: p } })),
    ] });
  }
  const n = waypoints.length;
  $("count").textContent = n + " punto" + (n === 1 ? "" : "s");
  let meters = 0;
  for (let i = 1; i < line.length; i++) meters += haversine(line[i - 1], line[i]);
  $("distance").textContent = meters > 1000 ? (meters / 1000).toFixed(2) + " km" : Math.round(meters) + " m";
  $("exportGpx").disabled = $("saveRoute").disabled = n < 2;
  updateButtons();
}

// The points changed: the streets' path was for the old ones, and a change by hand leaves the
// file's times behind.
export function waypointsChanged(byHand = true) {
  if (byHand) page.routeTimes = null;
  page.streetPath = null;
  drawRoute();
  followStreets();
}

// Drawing mode: map clicks add route points. It ends when the user leaves the pane, so a click on
// another pane's map is never a hidden route point.
export function setDrawing(on) {
  if (page.drawing === on) return;
  page.drawing = on;
  $("draw").textContent = on ? "Trazando…" : "Trazar";
  $("draw").classList.toggle("primary", on);
  $("map").classList.toggle("drawing", on);
  applyDrawingMode();
  removePopup();
}
$("draw").addEventListener("click", () => setDrawing(!page.drawing));
$("undo").addEventListener("click", () => { page.waypoints.pop(); waypointsChanged(); });
$("wipe").addEventListener("click", () => { page.waypoints = []; waypointsChanged(); });

function setSpeed(kmh) {
  $("speed").value = kmh;
  $("speedText").textContent = $("speed").value + " km/h";
}
$("speed").addEventListener("input", () => setSpeed($("speed").value));
for (const b of document.querySelectorAll("[data-speed]")) b.addEventListener("click", () => setSpeed(b.dataset.speed));
