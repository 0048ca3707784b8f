// The "Ubicación" pane: preset places, the address search, and sending a point to the iPhone.
import { $, coords, node, page } from "./page.js";
import { api, toast, toastError } from "./api.js";
import { PRESETS } from "./texts.js";
import { icon } from "./icons.js";
import { chooseTarget, clearTarget, flyTo } from "./map.js";
import { addToHistory } from "./saved.js";
import { renderOnboarding } from "./onboarding.js";

const GEOCODER = "https://nominatim.openstreetmap.org/search";
const SEARCH_PAUSE = 420;
const GEOCODER_LIMIT = 8000;

export async function sendLocation(point) {
  // A gone program is told by the call's own failure.
  if (!page.state.connected && !page.gone) {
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

// The search field is a combobox over its result list: the arrows move the active result, Enter
// sends it, Escape closes the list. Results of an older text never stay clickable under a newer one.
const search = $("search"), results = $("results");
let searchTimer = 0, searchSeq = 0, searching = null, active = -1;

const options = () => [...results.querySelectorAll("[role=option]:not([aria-disabled])")];

function showList(...rows) {
  active = -1;
  search.removeAttribute("aria-activedescendant");
  results.replaceChildren(...rows);
  search.setAttribute("aria-expanded", String(rows.length > 0));
}

function setBusy(busy) {
  results.setAttribute("aria-busy", String(busy));
  if (busy) showList(node("li", { class: "busy", role: "option", "aria-disabled": "true" }, node("span", { class: "spinner", "aria-hidden": "true" }), "Buscando…"));
}

function stopSearch() {
  clearTimeout(searchTimer);
  searchSeq++;
  if (searching) searching.abort();
  searching = null;
  results.setAttribute("aria-busy", "false");
}

search.addEventListener("input", () => {
  stopSearch();
  const seq = searchSeq;
  const text = search.value.trim();
  if (text.length < 3) return showList();
  setBusy(true);
  searchTimer = setTimeout(async () => {
    const found = await geocode(text);
    if (seq !== searchSeq) return;
    setBusy(false);
    if (!found) {
      showList();
      return toast("El buscador no responde ahora mismo", true);
    }
    showResults(found);
  }, SEARCH_PAUSE);
});

// The geocoder's places, or null when it failed or took longer than its limit.
async function geocode(text) {
  const asking = new AbortController();
  searching = asking;
  const timer = setTimeout(() => asking.abort(), GEOCODER_LIMIT);
  try {
    const answer = await fetch(GEOCODER + "?format=json&limit=6&accept-language=es&q=" + encodeURIComponent(text), { signal: asking.signal });
    const found = await answer.json();
    if (!Array.isArray(found)) throw new Error("respuesta inesperada del buscador");
    return found.map(place).filter(Boolean);
  } catch (e) {
    console.warn("buscador:", e);
    return null;
  } finally {
    clearTimeout(timer);
  }
}

// A result the page can use: a name and a point on the earth; anything else is left out.
function place(r) {
  if (!r || typeof r !== "object") return null;
  const lat = number(r.lat), lon = number(r.lon);
  if (!Number.isFinite(lat) || !Number.isFinite(lon) || Math.abs(lat) > 90 || Math.abs(lon) > 180) return null;
  const name = typeof r.display_name === "string" && r.display_name.trim() ? r.display_name : coords(lat, lon);
  return { name, lat, lon };
}

const number = (v) => (typeof v === "number" || (typeof v === "string" && v.trim() !== "") ? Number(v) : NaN);

function showResults(found) {
  if (!found.length) return showList(node("li", { role: "option", "aria-disabled": "true", text: "Sin resultados" }));
  showList(...found.map((r, i) => node("li", { class: "row", role: "option", id: "result-" + i, "aria-selected": "false", onclick: () => choose(r) },
    node("span", { class: "row-icon" }, icon("pin")), node("span", { text: r.name }))));
}

function choose(r) {
  stopSearch();
  showList();
  search.value = "";
  goTo(r.lat, r.lon);
}

function activate(at) {
  const rows = options();
  if (!rows.length) return;
  active = (at + rows.length) % rows.length;
  rows.forEach((row, i) => row.setAttribute("aria-selected", String(i === active)));
  search.setAttribute("aria-activedescendant", rows[active].id);
  rows[active].scrollIntoView({ block: "nearest" });
}

search.addEventListener("keydown", (e) => {
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    const step = e.key === "ArrowDown" ? 1 : -1;
    activate(active < 0 ? Math.min(step, 0) : active + step);  // from none: the first or the last
  } else if (e.key === "Enter") {
    e.preventDefault();
    const row = options()[active];
    if (row) row.click();
  } else if (e.key === "Escape" && results.childElementCount) {
    // Closes the list only; the field keeps its text (a second Escape clears it).
    e.preventDefault();
    e.stopPropagation();
    stopSearch();
    showList();
  }
});
