// The map without its tiles (no internet): one quiet note on the map in place of a console full of
// failed tiles, and the tile layers put to rest so that every move of the map does not ask for them
// again. They are tried again when the browser says it is back online, or on a move of the map a
// while after the last failure; the first tile that arrives takes the note away.
import { node } from "./page.js";

const TILE_LAYERS = ["base", "labels"];  // each layer is named after its source
const RETRY_AFTER = 30_000;              // ms before a move of the map tries the tiles again

export function watchTiles(map) {
  const note = node("div", { class: "map-note", role: "status", hidden: "" }, "El mapa necesita conexión a internet. Lo demás funciona.");
  map.getContainer().append(note);
  let resting = false, failedAt = 0;
  const showTiles = (visible) => {
    for (const id of TILE_LAYERS) if (map.getLayer(id)) map.setLayoutProperty(id, "visibility", visible ? "visible" : "none");
  };
  const retry = () => {
    if (!resting) return;
    resting = false;
    showTiles(true);
  };
  map.on("error", (e) => {
    // A listener silences the library's own report of every error: the others still go to the log.
    if (!TILE_LAYERS.includes(e.sourceId)) return console.error(e.error);
    note.hidden = false;
    failedAt = Date.now();
    resting = true;
    showTiles(false);  // also the labels layer, when it was added after the first failure
  });
  map.on("sourcedata", (e) => {
    if (e.tile && e.tile.state === "loaded" && TILE_LAYERS.includes(e.sourceId)) note.hidden = true;
  });
  map.on("moveend", () => { if (Date.now() - failedAt >= RETRY_AFTER) retry(); });
  window.addEventListener("online", retry);
}
