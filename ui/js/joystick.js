// The on-screen joystick for mouse and touch: dragged from its centre, the direction is the heading
// and the distance the share of the chosen speed, full at the rim; letting go stops. The walk is
// asked for again only when it changes enough to matter, and not more than four times a second.
import { $ } from "./page.js";
import { chosenSpeed, screenHeading, stopWalking, walk } from "./walk.js";
import { deviceReady } from "./status.js";

const DEAD_ZONE = 0.15;  // of the radius: a shaky finger near the centre stands still
const SEND_GAP = 250;    // ms between two walk requests at the most
const TURN = 5;          // degrees of heading that make a new request
const SPEED_STEP = 0.1;  // share of the speed that makes a new request

const pad = $("joystick");
const knob = $("joystickKnob");
let dragging = null;  // the pointer id while dragged
let latest = null;    // the wish of the pointer's last place: { heading, share }, or null in the dead zone
let sent = null, sentAt = -Infinity, timer = 0;

function differs(a, b) {
  if (!a || !b) return a !== b;
  const turn = Math.abs(((a.heading - b.heading + 540) % 360) - 180);
  return turn > TURN || Math.abs(a.share - b.share) > SPEED_STEP;
}

function sendLatest() {
  timer = 0;
  if (!differs(latest, sent)) return;
  sent = latest;
  sentAt = performance.now();
  if (sent) walk(sent.heading, chosenSpeed() * sent.share);
  else stopWalking();
}

function follow(e) {
  const box = pad.getBoundingClientRect();
  const radius = box.width / 2;
  const x = e.clientX - (box.left + radius), y = e.clientY - (box.top + radius);
  const distance = Math.hypot(x, y);
  const share = Math.min(1, distance / radius);
  const reach = distance > radius ? radius / distance : 1;  // the knob stops at the rim
  knob.style.transform = `translate(${x * reach}px, ${y * reach}px)`;
  latest = share < DEAD_ZONE ? null : { heading: screenHeading(x, -y), share };
  if (timer || !differs(latest, sent)) return;
  timer = setTimeout(sendLatest, Math.max(0, sentAt + SEND_GAP - performance.now()));
}

function letGo() {
  if (dragging === null) return;
  dragging = null;
  clearTimeout(timer);
  timer = 0;
  latest = sent = null;
  knob.style.transform = "";
  pad.classList.remove("active");
  stopWalking();
}

pad.addEventListener("pointerdown", (e) => {
  if (dragging !== null || e.button !== 0) return;
  e.preventDefault();  // no text selection, no focus taken from where it was
  dragging = e.pointerId;
  pad.setPointerCapture(e.pointerId);
  pad.classList.add("active");
  follow(e);
});
pad.addEventListener("pointermove", (e) => { if (e.pointerId === dragging) follow(e); });
for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) {
  pad.addEventListener(end, (e) => { if (e.pointerId === dragging) letGo(); });
}
// A release outside the window may never come back as an event.
window.addEventListener("blur", letGo);
document.addEventListener("visibilitychange", () => { if (document.visibilityState === "hidden") letGo(); });

// Shown only while the device takes orders.
export function drawJoystick() {
  const ready = deviceReady();
  pad.hidden = !ready;
  if (!ready) letGo();
}
