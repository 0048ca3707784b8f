// What the page knows and what the user has under way: the last State, the program's config, the
// chosen point and route, and the onboarding's memory. Every module reads and writes it here.
// Texts from outside (device names, search results, stored names, error texts) only ever reach the
// page as text, never as markup: `node` sets them with textContent.

export const page = {
  state: { connected: false, device: null, location: null, routing: false, route_progress: 0, error: "", recovering: false },
  cfg: {},
  target: null,        // [lon, lat]
  waypoints: [],       // [[lon, lat], …]
  routeTimes: null,    // seconds from the first waypoint, one per waypoint, when a file gave them
  streetPath: null,    // [[lon, lat], …] the routing service's path through the waypoints
  drawing: false,
  onboardDismissed: false,
  forceOnboard: false,
  devmodeShown: false,
  wasConnected: false,
  gone: false,         // the program stopped answering: `state` is only the last known
  flewToDevice: false,
  map: null,           // once the map library has started
  dialog: null,        // { kind, onClose } of the open dialog
};

export const $ = (id) => document.getElementById(id);

export function node(tag, props, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(props || {})) {
    if (k === "class") e.className = v;
    else if (k === "text") e.textContent = v;
    else if (k.startsWith("on")) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  e.append(...children.filter((c) => c !== null && c !== undefined && c !== false));
  return e;
}

export const coords = (lat, lon) => lat.toFixed(5) + ", " + lon.toFixed(5);
export const deviceName = () => (page.state.device && page.state.device.name ? page.state.device.name.trim() : "");
