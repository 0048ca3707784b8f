// Route files on the "Ruta" pane: one opened with "Abrir archivo" or dropped on the page becomes
// the route; "Exportar GPX" downloads the route as it plays.
import { $, page } from "./page.js";
import { toast } from "./api.js";
import { waypointsChanged } from "./route.js";
import { MAX_FILE_BYTES, formatOf, readRoute, writeGPX } from "./routeformats.js";

// The route becomes `points` ([lon, lat]) with their times (or null), shown whole on the map.
export function loadRoute(points, times) {
  page.waypoints = points;
  page.routeTimes = times;
  toast("Ruta cargada: " + points.length + " puntos");  // before any word from the streets
  waypointsChanged(false);
  fitRoute(points);
}

function fitRoute(points) {
  if (!page.map) return;
  const bounds = new window.maplibregl.LngLatBounds(points[0], points[0]);
  for (const p of points) bounds.extend(p);
  // Clear of the panel: beside it on a wide screen, above it as a bottom sheet.
  const wide = window.innerWidth > 720;
  const padding = wide ? { top: 40, bottom: 40, left: 400, right: 60 } : { top: 40, bottom: window.innerHeight * 0.66, left: 30, right: 30 };
  page.map.fitBounds(bounds, { padding, maxZoom: 17, duration: 0 });
}

// Every limit is checked before anything is drawn: the route on screen stays until a file is good.
async function openFile(file) {
  const format = formatOf(file.name);
  if (!format) return toast("Ese tipo de archivo no se puede abrir: elige un .gpx, .kml, .geojson o .json", true);
  if (file.size > MAX_FILE_BYTES) return toast("El archivo pasa de 8 MB: elige uno más pequeño o divídelo", true);
  let route;
  try {
    route = readRoute(format, await file.text());
  } catch (e) {
    console.warn(file.name + ":", e);
    return toast(e.message, true);
  }
  loadRoute(route.points, route.times);
}

$("openFile").addEventListener("click", () => $("routeFile").click());
$("routeFile").addEventListener("change", () => {
  const file = $("routeFile").files[0];
  $("routeFile").value = "";  // the same file chosen again is a new change
  if (file) openFile(file);
});

// A file dropped anywhere on the page is opened rather than shown by the browser in its place.
window.addEventListener("dragover", (e) => {
  if (!e.dataTransfer.types.includes("Files")) return;
  e.preventDefault();
  e.dataTransfer.dropEffect = "copy";
});
window.addEventListener("drop", (e) => {
  const file = e.dataTransfer.files[0];
  if (!file) return;
  e.preventDefault();
  openFile(file);
});

const twoDigits = (n) => String(n).padStart(2, "0");

$("exportGpx").addEventListener("click", () => {
  const now = new Date();
  const times = page.streetPath ? null : page.routeTimes;
  const gpx = writeGPX(page.streetPath ?? page.waypoints, times, now);
  const stamp = `${now.getFullYear()}${twoDigits(now.getMonth() + 1)}${twoDigits(now.getDate())}-${twoDigits(now.getHours())}${twoDigits(now.getMinutes())}`;
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([gpx], { type: "application/gpx+xml" }));
  link.download = `morvane-ruta-${stamp}.gpx`;
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 0);
});
