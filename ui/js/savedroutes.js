// Saved routes on the "Guardados" pane: the drawn or opened route kept in the browser under a
// name, newest first, to be loaded again or removed.
import { $, node, page } from "./page.js";
import { toast } from "./api.js";
import { readList, writeList } from "./saved.js";
import { loadRoute } from "./routefiles.js";
import { MAX_ROUTE_POINTS } from "./routeformats.js";

const ROUTES_KEY = "gh_routes";
const ROUTES_LIMIT = 20;

// A stored route the page can load: its [lat, lon] points in range, and times that fit them.
function usable(entry) {
  if (!entry || !Array.isArray(entry.points) || entry.points.length < 2 || entry.points.length > MAX_ROUTE_POINTS) return false;
  const inRange = (p) => Array.isArray(p) && Math.abs(p[0]) <= 90 && Math.abs(p[1]) <= 180;
  return entry.points.every(inRange) && (entry.times === undefined || (Array.isArray(entry.times) && entry.times.length === entry.points.length));
}

export function drawSavedRoutes() {
  const list = readList(ROUTES_KEY);
  const ul = $("routes");
  if (!list.length) return ul.replaceChildren(node("li", { class: "empty", text: "Guarda las rutas que quieras repetir" }));
  ul.replaceChildren(...list.map((entry, i) => {
    const name = entry && typeof entry.name === "string" ? entry.name : "Ruta sin nombre";
    return node("li", {},
      node("button", { class: "name", type: "button", text: name, onclick: () => {
        if (!usable(entry)) return toast("Esta ruta guardada está dañada: quítala", true);
        loadRoute(entry.points.map(([lat, lon]) => [lon, lat]), entry.times || null);
      } }),
      node("button", { class: "del", type: "button", "aria-label": "Quitar " + name, title: "Quitar", text: "×", onclick: () => {
        const now = readList(ROUTES_KEY);
        now.splice(i, 1);
        writeList(ROUTES_KEY, now);
        drawSavedRoutes();
      } }));
  }));
}

$("saveRoute").addEventListener("click", () => {
  const points = page.waypoints;
  if (points.length < 2) return toast("Traza o abre antes una ruta", true);
  const entry = { name: $("routeName").value.trim() || `Ruta de ${points.length} puntos`, points: points.map(([lon, lat]) => [lat, lon]) };
  if (page.routeTimes) entry.times = page.routeTimes;
  try {
    writeList(ROUTES_KEY, [entry, ...readList(ROUTES_KEY)].slice(0, ROUTES_LIMIT));
  } catch (e) {
    // The browser refused the whole list: what it held before is still there.
    console.warn("rutas guardadas:", e);
    return toast("No cabe la ruta en el almacenamiento del navegador: quita alguna ruta guardada y vuelve a probar", true);
  }
  $("routeName").value = "";
  drawSavedRoutes();
  toast("Ruta guardada");
});

drawSavedRoutes();
