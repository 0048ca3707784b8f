// The "Ubicación" pane: preset places, the address search, and sending a point to the iPhone.
import { $, node, page } from "./page.js";
import { api, toast, toastError } from "./api.js";
import { PRESETS } from "./texts.js";
import { icon } from "./icons.js";
import { chooseTarget, clearTarget, flyTo } from "./map.js";
import { addToHistory } from "./saved.js";
import { renderOnboarding } from "./onboarding.js";

const GEOCODER = "https://nominatim.openstreetmap.org/search";
const SEARCH_PAUSE = 420;

export async function sendLocation(point) {
  if (!page.state.connected) {
    page.onboardDismissed = false;
    page.forceOnboard = true;
    renderOnboarding();
    return;
  }
  chooseTarget(point, false);
  try {
    await api("location", { lat: point[1], lon: point[0] });
  } catch (e) {
    return toastError(e);
  }
  clearTarget();
  addToHistory(point[1], point[0]);
  toast("Tu iPhone ya está aquí");
}

// Flies to a point of a list or the search and sends it when a device is there to take it.
export function goTo(lat, lon) {
  chooseTarget([lon, lat], true);
  if (page.state.connected) sendLocation([lon, lat]);
}

for (const [symbol, name, subtitle, lat, lon] of PRESETS) {
  $("chips").append(node("button", { class: "chip", type: "button", onclick: () => {
    flyTo({ center: [lon, lat], zoom: 15, speed: 1.6 });
    sendLocation([lon, lat]);
  } }, node("span", { class: "sym" }, icon(symbol)), node("span", {}, node("b", { text: name }), node("small", { text: subtitle }))));
}
$("go").addEventListener("click", () => { if (page.target) sendLocation(page.target); });
$("clear").addEventListener("click", async () => {
  try {
    await api("clear");
    toast("Tu iPhone vuelve a su ubicación real");
  } catch (e) {
    toastError(e);
  }
});

let searchTimer = 0, searchSeq = 0;
$("search").addEventListener("input", () => {
  clearTimeout(searchTimer);
  const seq = ++searchSeq;
  const text = $("search").value.trim();
  if (text.length < 3) {
    $("results").replaceChildren();
    return;
  }
  searchTimer = setTimeout(async () => {
    let found;
    try {
      const answer = await fetch(GEOCODER + "?format=json&limit=6&accept-language=es&q=" + encodeURIComponent(text));
      found = await answer.json();
      if (!Array.isArray(found)) throw new Error("respuesta inesperada");
    } catch {
      if (seq === searchSeq) toast("El buscador no responde ahora mismo", true);
      return;
    }
    if (seq !== searchSeq) return;
    showResults(found);
  }, SEARCH_PAUSE);
});

function showResults(found) {
  const list = $("results");
  if (!found.length) return list.replaceChildren(node("li", { text: "Sin resultados" }));
  list.replaceChildren(...found.map((r) => node("li", { class: "row", text: "📍 " + r.display_name, onclick: () => {
    list.replaceChildren();
    $("search").value = "";
    goTo(Number(r.lat), Number(r.lon));
  } })));
}
