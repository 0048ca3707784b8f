// The page's start. The status row comes first: the event stream opens and the config is read at
// once, and the map library, whose start holds the browser for seconds on a machine without a
// GPU, starts only once the first State is on screen or the stream has failed.
import { page } from "./page.js";
import { openStream, streamOpen } from "./events.js";
import { startMap } from "./map.js";
import { sendLocation } from "./location.js";
import { drawLists } from "./saved.js";
import { drawRoute, setDrawing } from "./route.js";
import { renderOnboarding } from "./onboarding.js";
import "./settings.js";
import "./routefiles.js";
import "./streets.js";
import "./savedroutes.js";
import { fillIcons } from "./icons.js";

// For the browser's console and the page tests.
window.morvane = { page, sendLocation, streamOpen, drawRoute };

// The tabs: a click shows its pane; the arrow keys, Home and End move between the tabs (only the
// chosen one is in the Tab order).
const tabs = [...document.querySelectorAll(".tabs button")];
for (const tab of tabs) {
  tab.addEventListener("click", () => {
    for (const t of tabs) {
      t.classList.toggle("on", t === tab);
      t.setAttribute("aria-selected", String(t === tab));
      t.tabIndex = t === tab ? 0 : -1;
    }
    for (const p of document.querySelectorAll(".pane")) p.hidden = p.id !== "pane-" + tab.dataset.pane;
    if (tab.dataset.pane !== "route") setDrawing(false);
  });
  tab.addEventListener("keydown", (e) => {
    const at = tabs.indexOf(tab);
    const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = tabs[(to + tabs.length) % tabs.length];
    next.focus();
    next.click();
  });
}

openStream(startMap);
fetch("/api/config")
  .then((answer) => (answer.ok ? answer.json() : {}))
  .then((cfg) => {
    page.cfg = cfg && typeof cfg === "object" ? cfg : {};
    renderOnboarding();  // its texts name the computer the config describes
  })
  .catch(() => { /* cfg stays empty */ });
fillIcons();
drawLists();
drawRoute();
