// Walking the iPhone by hand: held arrow keys (or W A S D) on the focused map, and the joystick
// (joystick.js). Headings are absolute (0 = north, clockwise) but the keys and the joystick speak
// in the screen's directions: "up" is the top of the map as drawn, whatever its bearing.
import { $, page } from "./page.js";
import { api, toast, toastError } from "./api.js";
import { deviceReady } from "./status.js";

// One request at a time, and the latest wish after it: a stop never overtakes the walk it ends,
// and wishes that pile up behind a slow answer collapse into the last one.
let wanted = null;  // { heading, speedKmh }, or null for standing still
let asked = null;   // what the program was last asked for
let sending = false;

const sameWish = (a, b) => a === b || (!!a && !!b && a.heading === b.heading && a.speedKmh === b.speedKmh);

async function send() {
  if (sending) return;
  sending = true;
  while (!sameWish(wanted, asked)) {
    const wish = wanted;
    asked = wish;
    try {
      if (wish) await api("walk", { heading: wish.heading, speed_kmh: wish.speedKmh });
      else await api("walk/stop");
    } catch (e) {
      if (wish) toastError(e);  // a refused stop leaves nothing walking to report
    }
  }
  sending = false;
}

export const chosenSpeed = () => Number($("speed").value);

// The absolute heading of a direction on the screen (x to the right, y up).
export function screenHeading(x, y) {
  const bearing = page.map ? page.map.getBearing() : 0;
  const degrees = (Math.atan2(x, y) * 180) / Math.PI + bearing;
  return Math.round((((degrees % 360) + 360) % 360) * 10) / 10;
}

export function walk(heading, speedKmh) {
  wanted = { heading, speedKmh: Math.round(speedKmh * 100) / 100 };
  send();
}

export function stopWalking() {
  wanted = null;
  send();
}

// The keys by their place on the keyboard: W A S D sit where they do on any layout.
const KEY_DIRECTIONS = {
  ArrowUp: [0, 1], KeyW: [0, 1], ArrowDown: [0, -1], KeyS: [0, -1],
  ArrowRight: [1, 0], KeyD: [1, 0], ArrowLeft: [-1, 0], KeyA: [-1, 0],
};
const held = new Set();

function walkHeldKeys() {
  let x = 0, y = 0;
  for (const code of held) {
    x += KEY_DIRECTIONS[code][0];
    y += KEY_DIRECTIONS[code][1];
  }
  if (x === 0 && y === 0) stopWalking();  // nothing held, or opposite keys
  else walk(screenHeading(x, y), chosenSpeed());
}

function releaseKeys() {
  if (!held.size) return;
  held.clear();
  walkHeldKeys();
}

const onMap = (e) => !!page.map && e.target === page.map.getCanvas();

// Listened for before the map library's own keys, which would pan the map instead.
const mapBox = $("map");
mapBox.addEventListener("keydown", (e) => {
  if (!(e.code in KEY_DIRECTIONS) || !onMap(e) || !deviceReady() || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
  e.preventDefault();
  e.stopPropagation();
  if (e.repeat || held.has(e.code)) return;
  held.add(e.code);
  walkHeldKeys();
}, { capture: true });
mapBox.addEventListener("keyup", (e) => {
  if (!held.has(e.code)) return;
  e.preventDefault();
  e.stopPropagation();
  held.delete(e.code);
  walkHeldKeys();
}, { capture: true });
// A key released elsewhere would never be heard: leaving the map stops the walk.
mapBox.addEventListener("focusout", (e) => { if (onMap(e)) releaseKeys(); });
window.addEventListener("blur", releaseKeys);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "hidden") releaseKeys(); });
// The page goes away: a fetch may be cut short, a beacon is delivered.
window.addEventListener("pagehide", () => {
  held.clear();
  if (asked || sending) navigator.sendBeacon("/api/walk/stop");
  wanted = asked = null;
});

const COMPASS = ["el norte", "el noreste", "el este", "el sureste", "el sur", "el suroeste", "el oeste", "el noroeste"];
export const compassName = (heading) => COMPASS[Math.round(heading / 45) % 8];

// Said once when a walk starts or ends, however it was started, never at each step.
export function announceWalk(before, after) {
  if (after.walking && !before.walking) toast("Caminando hacia " + compassName(after.heading ?? 0));
  else if (!after.walking && before.walking) toast("Paseo parado");
}
