// Rendering a State: the status row, the buttons it enables, the progress and the device marker.
import { $, coords, deviceName, page } from "./page.js";
import { toast } from "./api.js";
import { STEP_TEXTS } from "./texts.js";
import { closeDialog } from "./dialogs.js";
import { placeDevice } from "./map.js";
import { renderOnboarding } from "./onboarding.js";

export function currentStep() {
  const state = page.state;
  if (state.setup) return state.setup.step;
  return state.error ? "finishing" : "connect";
}

export function updateButtons() {
  const { state, target, waypoints } = page;
  const c = state.connected;
  $("go").disabled = !(c && target);
  $("clear").disabled = !(c && state.location);
  $("play").disabled = !(c && waypoints.length >= 2 && !state.routing);
  $("stop").disabled = !state.routing;
  $("where").textContent = state.routing ? "en ruta…" : state.location ? coords(state.location[0], state.location[1]) : "su ubicación real";
}

export function drawStatus() {
  const state = page.state;
  const row = $("status"), dot = $("dot");
  if (state.connected) {
    dot.className = "dot on";
    $("statusText").textContent = state.recovering ? "Reconectando…" : deviceName() || "iPhone";
    $("statusRight").textContent = state.recovering || !state.device ? "" : state.device.link === "wifi" ? "Wi-Fi" : "Cable";
    row.classList.remove("clickable");
    row.removeAttribute("title");
    return;
  }
  dot.className = "dot" + (state.recovering || !state.setup ? " wait" : "");
  $("statusText").textContent = (STEP_TEXTS[currentStep()] || ["Buscando tu iPhone…"])[0];
  $("statusRight").textContent = "Ver pasos ›";
  row.classList.add("clickable");
  row.title = "Ver los pasos para conectar";
}
$("status").addEventListener("click", () => {
  if (page.state.connected) return;
  page.onboardDismissed = false;
  page.forceOnboard = true;
  renderOnboarding();
});

export function render(next) {
  const firstConnection = next.connected && !page.wasConnected;
  page.state = next;
  drawStatus();
  updateButtons();
  $("progress").style.width = (next.route_progress || 0) * 100 + "%";
  placeDevice();
  if (next.connected) page.wasConnected = true;
  renderOnboarding();
  if (firstConnection) {
    if (page.dialog && page.dialog.kind === "tutorial") closeDialog();
    toast("Conectado a " + (deviceName() || "tu iPhone"));
  }
}
