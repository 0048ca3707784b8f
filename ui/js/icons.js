// Every icon of the page, drawn here as line art on a 24-unit grid: an emoji or a rare symbol
// looks like whatever the system's fonts make of it (an empty box where no emoji font exists).
const SVG = "http://www.w3.org/2000/svg";
const ring = (x, y, r) => `M${x - r} ${y}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

const PATHS = {
  // Preset places.
  statue: "M7 22h10M8.5 22v-3.5h7V22M10 18.5l.7-7.5h2.6l.7 7.5M10.7 11 9.4 13.5M13.3 11l3.2-6.8M15.4 3.4l2.2 1"
    + ring(12, 8.6, 1.5) + "M10.5 7.4 9.3 6.4M11.8 7.1V5.6",
  eiffel: "M12 2v3M10.3 5h3.4M10.6 5 7 22M13.4 5 17 22M9.1 12.5h5.8M8 17.5h8M9.6 22a2.4 2.4 0 0 1 4.8 0",
  pagoda: "M12 2.5V4.5M4.5 8.5C8 8 10.5 6.5 12 4.5c1.5 2 4 3.5 7.5 4M7.5 8.2V12M16.5 8.2V12"
    + "M3.5 14c3.5-.4 6.5-1.2 8.5-2 2 .8 5 1.6 8.5 2M6.5 13.7V21M17.5 13.7V21M4 21h16M10.5 21v-3.5h3V21",
  bridge: "M2 15.5h20M6 4v16M18 4v16M6 5.5Q12 17 18 5.5M2 10q3 0 4-4.5M18 5.5q1 4.5 4 4.5M9.5 11.5v4M12 13v2.5M14.5 11.5v4",
  wheel: ring(12, 10, 7) + "M12 3v14M5 10h14M7 5l10 10M17 5 7 15M12 10 8 22M12 10l4 12M6 22h12",
  temple: "M3 8h18M3.5 8 12 3l8.5 5M4 11h16M6 11v7M10 11v7M14 11v7M18 11v7M4 18h16M3 21h18",
  // Speeds.
  walk: ring(13.5, 4, 1.8) + "M12.8 7.8 11 14.5l3 2.5 1 5M11 14.5 8.5 21.5M12.6 8.6 9.5 10.2 8.6 13.4M12.8 8.2l2 3 2.9.8",
  bike: ring(5.5, 16.5, 3.5) + ring(18.5, 16.5, 3.5) + "M5.5 16.5 9 9.5h6.5M18.5 16.5 15 7.5h2.5M5.5 16.5h6.5l4-7.5M8 7.5h3",
  car: "M3 17v-4.2l2.1-5A1.6 1.6 0 0 1 6.6 7h10.8a1.6 1.6 0 0 1 1.5 1l2.1 4.8V17zM3 12.8h18M5 17v2M19 17v2"
    + ring(7.5, 15, 1) + ring(16.5, 15, 1),
  // Controls.
  plus: "M12 5v14M5 12h14",
  gear: "M18.83 10.47 21.22 10.79 21.22 13.21 18.83 13.53 17.91 15.75 19.37 17.67 17.67 19.37 15.75 17.91 13.53 18.83 "
    + "13.21 21.22 10.79 21.22 10.47 18.83 8.25 17.91 6.33 19.37 4.63 17.67 6.09 15.75 5.17 13.53 2.78 13.21 2.78 10.79 "
    + "5.17 10.47 6.09 8.25 4.63 6.33 6.33 4.63 8.25 6.09 10.47 5.17 10.79 2.78 13.21 2.78 13.53 5.17 15.75 6.09 17.67 4.63 "
    + "19.37 6.33 17.91 8.25Z" + ring(12, 12, 3),
  close: "M6 6l12 12M18 6 6 18",
  check: "M5 12.5l4.5 4.5L19 7.5",
  phone: "M9 2h6a2 2 0 0 1 2 2v16a2 2 0 0 1-2 2H9a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zM10.5 19h3",
  pin: "M12 22s7-6.3 7-12a7 7 0 0 0-14 0c0 5.7 7 12 7 12z" + ring(12, 10, 2.5),
};

// The icon `name` as an <svg>, hidden from screen readers: the control it sits in carries the words.
export function icon(name) {
  const svg = document.createElementNS(SVG, "svg");
  const attrs = { viewBox: "0 0 24 24", class: "icon", "aria-hidden": "true", focusable: "false", fill: "none",
    stroke: "currentColor", "stroke-width": "1.8", "stroke-linecap": "round", "stroke-linejoin": "round" };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  const path = document.createElementNS(SVG, "path");
  path.setAttribute("d", PATHS[name]);
  svg.append(path);
  return svg;
}

// Fills each element of the markup marked `data-icon="name"` with its icon.
export function fillIcons(root = document) {
  for (const e of root.querySelectorAll("[data-icon]")) e.replaceChildren(icon(e.dataset.icon));
}
