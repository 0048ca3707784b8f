// "Seguir calles": the routing service (an OSRM server) turns the user's points into a path along
// the streets, which is then drawn and played. The browser asks it directly, one request a while
// after the user's last edit; anything doubtful leaves the straight legs.
import { $, node, page } from "./page.js";
import { toast } from "./api.js";
import { drawRoute, haversine } from "./route.js";
import { MAX_ROUTE_POINTS } from "./routeformats.js";
import { serviceBase } from "./routingservice.js";

const EDIT_PAUSE = 400;
const SERVICE_SPACING = 1000;  // the public service takes at most one request a second from a user
const SERVICE_LIMIT = 8000;
const MAX_WAYPOINTS = 100;
const MAX_END_GAP = 200;  // metres from the user's first and last points to the path's ends
const FAILED = "No se pudo seguir las calles: se usarán líneas rectas";

let editTimer = 0, asking = null, lastAsked = -Infinity;

function stopAsking() {
  clearTimeout(editTimer);
  if (asking) asking.abort();
  asking = null;
  $("streetsBusy").replaceChildren();
}

// Called on every change of the points or of the switch: asks again a while after the last one.
export function followStreets() {
  stopAsking();
  if (page.streetPath) {
    page.streetPath = null;
    drawRoute();
  }
  if (!$("followStreets").checked || page.waypoints.length < 2) return;
  if (page.waypoints.length > MAX_WAYPOINTS) {
    return toast(`No se pudo seguir las calles con más de ${MAX_WAYPOINTS} puntos: se usarán líneas rectas`, true);
  }
  const waypoints = page.waypoints.slice();
  editTimer = setTimeout(() => askService(waypoints), Math.max(EDIT_PAUSE, lastAsked + SERVICE_SPACING - Date.now()));
}

async function askService(waypoints) {
  const controller = new AbortController();
  asking = controller;
  lastAsked = Date.now();
  $("streetsBusy").replaceChildren(node("span", { class: "spinner", "aria-hidden": "true" }), "Buscando calles…");
  const limit = setTimeout(() => controller.abort(new Error("sin respuesta en 8 s")), SERVICE_LIMIT);
  let path = null;
  try {
    path = await streetPath(waypoints, controller.signal);
  } catch (e) {
    if (asking !== controller) return;  // a newer edit took over
    console.warn("servicio de rutas:", e.message);
    toast(FAILED, true);
  } finally {
    clearTimeout(limit);
  }
  if (asking !== controller) return;
  asking = null;
  $("streetsBusy").replaceChildren();
  if (!path) return;
  page.streetPath = path;
  drawRoute();
}

// The service's path through `waypoints` ([lon, lat]), or an Error naming what was wrong with it.
async function streetPath(waypoints, signal) {
  const profile = $("streetMode").value;  // foot, bike or car, as the service names them
  const places = waypoints.map(([lon, lat]) => lon.toFixed(6) + "," + lat.toFixed(6)).join(";");
  const url = `${serviceBase().replaceAll("{modo}", profile)}/route/v1/${profile}/${places}?overview=full&geometries=geojson`;
  let answer;
  try {
    answer = await fetch(url, { signal });
  } catch (e) {
    throw signal.aborted ? signal.reason : new Error("red: " + e.message);
  }
  if (!answer.ok) throw new Error("HTTP " + answer.status);
  let data;
  try { data = await answer.json(); } catch { throw new Error("la respuesta no es JSON"); }
  if (!data || data.code !== "Ok") throw new Error("código " + JSON.stringify(data && data.code));
  const geometry = Array.isArray(data.routes) && data.routes[0] && data.routes[0].geometry;
  if (!geometry) throw new Error("ninguna ruta");
  const path = geometry.type === "LineString" && Array.isArray(geometry.coordinates) ? geometry.coordinates : [];
  if (path.length > MAX_ROUTE_POINTS) throw new Error("más de 50.000 puntos");
  const valid = (p) => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[1]) && Math.abs(p[0]) <= 180 && Math.abs(p[1]) <= 90;
  if (path.length < 2 || !path.every(valid)) throw new Error("la geometría no es una línea de puntos válidos");
  if (haversine(path[0], waypoints[0]) > MAX_END_GAP || haversine(path[path.length - 1], waypoints[waypoints.length - 1]) > MAX_END_GAP) {
    throw new Error("la ruta empieza o acaba lejos de los puntos");
  }
  return path.map((p) => [p[0], p[1]]);
}

$("followStreets").addEventListener("change", followStreets);
$("streetMode").addEventListener("change", followStreets);
