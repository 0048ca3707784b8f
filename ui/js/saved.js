// The "Guardados" pane: bookmarks and history, kept in the browser's local storage.
import { $, coords, node, page } from "./page.js";
import { toast } from "./api.js";
import { goTo } from "./location.js";

const HISTORY_LIMIT = 15;
const SAME_POINT = 1e-6;

export function readList(key) {
  try {
    const list = JSON.parse(localStorage.getItem(key));
    return Array.isArray(list) ? list : [];
  } catch {
    return [];
  }
}
export const writeList = (key, list) => localStorage.setItem(key, JSON.stringify(list));

function drawList(key, emptyText) {
  const list = readList(key);
  const ul = $(key === "gh_bm" ? "bookmarks" : "history");
  if (!list.length) return ul.replaceChildren(node("li", { class: "empty", text: emptyText }));
  ul.replaceChildren(...list.map((entry, i) => node("li", {},
    node("button", { class: "name", type: "button", text: entry.name || coords(entry.lat, entry.lon), onclick: () => goTo(entry.lat, entry.lon) }),
    node("button", { class: "del", type: "button", title: "Quitar", text: "×", onclick: () => {
      const now = readList(key);
      now.splice(i, 1);
      writeList(key, now);
      drawLists();
    } }))));
}

export function drawLists() {
  drawList("gh_bm", "Guarda los sitios que uses a menudo");
  drawList("gh_hist", "Aquí aparecerán los sitios donde lleves el iPhone");
}

export function addToHistory(lat, lon) {
  const kept = readList("gh_hist").filter((e) => !(Math.abs(e.lat - lat) <= SAME_POINT && Math.abs(e.lon - lon) <= SAME_POINT));
  writeList("gh_hist", [{ lat, lon, name: coords(lat, lon) }, ...kept].slice(0, HISTORY_LIMIT));
  drawLists();
}

$("bmAdd").addEventListener("click", () => {
  if (!page.target) return toast("Elige antes un punto en el mapa", true);
  const [lon, lat] = page.target;
  const name = $("bmName").value.trim() || coords(lat, lon);
  writeList("gh_bm", [{ lat, lon, name }, ...readList("gh_bm")]);
  $("bmName").value = "";
  drawLists();
  toast("Marcador guardado");
});
