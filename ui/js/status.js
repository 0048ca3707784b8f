// Rendering a State: the status row, the buttons it enables, the progress and the device marker;
// and the page of a program that no longer answers.
import { $, coords, deviceName, page } from "./page.js";
import { toast } from "./api.js";
import { GONE_STATUS, STEP_TEXTS } from "./texts.js";
import { closeDialog } from "./dialogs.js";
import { placeDevice } from "./map.js";
import { renderOnboarding } from "./onboarding.js";
import { retryStream } from "./events.js";
import { drawPlayback } from "./playback.js";
import { drawJoystick } from "./joystick.js";
import { announceWalk } from "./walk.js";

let retrying = false;  // the user asked to try the gone program again and no answer came yet

export function currentStep() {
  const state = page.state;
  if (state.setup) return state.setup.step;
  return state.error ? "finishing" : "connect";
}

// The device takes orders only while connected and the program answers.
export const deviceReady = () => page.state.connected && !page.gone;

export function updateButtons() {
  const { state, target, waypoints } = page;
  const c = deviceReady();
  $("go").disabled = !(c && target);
  $("clear").disabled = !(c && state.location);
  $("play").disabled = !(c && waypoints.length >= 2 && !state.routing);
  $("stop").disabled = !(state.routing && !page.gone);
  $("where").textContent = state.paused ? "en pausa" : state.routing ? "en ruta…" : state.walking ? "en camino…"
    : state.location ? coords(state.location[0], state.location[1]) : "su ubicación real";
  drawPlayback();
  drawJoystick();
}

// The row's text is announced when it changes; the same text written again would be announced again.
function setText(id, text) {
  if ($(id).textContent !== text) $(id).textContent = text;
}

function setAction(text, hint) {
  const action = $("statusAction");
  action.hidden = !text;
  action.disabled = false;
  setText("statusAction", text);
  $("status").classList.toggle("clickable", !!text);
  if (hint) $("status").title = hint;
  else $("status").removeAttribute("title");
}

export function drawStatus() {
  const state = page.state;
  const dot = $("dot");
  if (page.gone) {
    dot.className = "dot gone";
    setText("statusText", retrying ? "Buscando Morvane…" : GONE_STATUS);
    setText("statusRight", "");
    setAction("Reintentar", "Abre Morvane otra vez: esta página se pondrá al día sola");
    $("statusAction").disabled = retrying;
    return;
  }
  if (state.connected) {
    dot.className = "dot on";
    setText("statusText", state.recovering ? "Reconectando…" : deviceName() || "iPhone");
    setText("statusRight", state.recovering || !state.device ? "" : state.device.link === "wifi" ? "Wi-Fi" : "Cable");
    setAction("", "");
    return;
  }
  dot.className = "dot" + (state.recovering || !state.setup ? " wait" : "");
  setText("statusText", (STEP_TEXTS[currentStep()] || ["Buscando tu iPhone…"])[0]);
  setText("statusRight", "");
  setAction("Ver pasos ›", "Ver los pasos para conectar");
}

$("statusAction").addEventListener("click", () => {
  if (page.gone) {
    retrying = true;
    drawStatus();
    retryStream();
    return;
  }
  page.onboardDismissed = false;
  page.forceOnboard = true;
  renderOnboarding();
});
// The whole row answers a click too, as the button it holds.
$("status").addEventListener("click", (e) => {
  const action = $("statusAction");
  if (!action.hidden && !action.disabled && !action.contains(e.target)) action.click();
});

export function render(next) {
  const firstConnection = next.connected && !page.wasConnected;
  const before = page.state;
  page.state = next;
  page.gone = false;
  retrying = false;
  drawStatus();
  updateButtons();
  $("progress").style.width = (next.route_progress || 0) * 100 + "%";
  placeDevice();
  announceWalk(before, next);
  if (next.connected) page.wasConnected = true;
  renderOnboarding();
  if (firstConnection) {
    if (page.dialog && page.dialog.kind === "tutorial") closeDialog();
    toast("Conectado a " + (deviceName() || "tu iPhone"));
  }
}

// The program stopped answering: the last State stays on screen as last known, nothing acts on it.
export function showGone() {
  page.gone = true;
  retrying = false;
  drawStatus();
  updateButtons();
  renderOnboarding();
}
