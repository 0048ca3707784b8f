// Playing the route: what happens at its end, the natural variation of the speed, the GPX's own
// pace when the points came with times, and play, pause and stop.
import { $, page } from "./page.js";
import { api, toast, toastError } from "./api.js";

// The GPX's times belong to its own points: a path along the streets has none.
const paceAvailable = () => !!page.routeTimes && !page.streetPath && page.routeTimes.length === page.waypoints.length;
const pacing = () => paceAvailable() && $("pace").checked;
let hadTimes = false;

export function drawPlayback() {
  const available = paceAvailable();
  if (available && !hadTimes) $("pace").checked = true;  // a route with times plays at its pace unless told otherwise
  hadTimes = available;
  $("paceBox").hidden = !available;
  const pace = pacing();
  for (const c of [$("speed"), $("vary"), ...document.querySelectorAll("[data-speed]")]) c.disabled = pace;
  $("paceScale").disabled = !pace;
  $("paceNote").hidden = !pace;
  const { state } = page;
  $("pause").disabled = !(state.routing && !page.gone);
  $("pause").textContent = state.paused ? "Reanudar" : "Pausar";
}
$("pace").addEventListener("change", drawPlayback);

function playBody() {
  const points = (page.streetPath ?? page.waypoints).map(([lon, lat]) => [lat, lon]);
  const end = document.querySelector("input[name=routeEnd]:checked").value;
  const body = { points, loop: end === "loop", circuit: end === "circuit" };
  if (pacing()) return { ...body, times: page.routeTimes, time_scale: Number($("paceScale").value) };
  return { ...body, speed_kmh: Number($("speed").value), speed_variation: Number($("vary").value) };
}

$("play").addEventListener("click", async () => {
  try {
    await api("route", playBody());
    toast("Recorriendo la ruta");
  } catch (e) {
    toastError(e);
  }
});
$("pause").addEventListener("click", async () => {
  const resume = page.state.paused;
  try {
    await api(resume ? "route/resume" : "route/pause");
    toast(resume ? "Ruta reanudada" : "Ruta en pausa");
  } catch (e) {
    toastError(e);
  }
});
$("stop").addEventListener("click", async () => {
  try { await api("route/stop"); } catch { /* the route ends either way */ }
  toast("Ruta detenida");
});
