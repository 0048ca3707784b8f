// Route files: reading GPX, KML and GeoJSON into [lon, lat] points, and writing GPX. Reading
// takes what the command line's GPX reader takes (tracks, else route points, else waypoints,
// matched by local name), so a file behaves the same on the page and in a terminal.

export const MAX_FILE_BYTES = 8 * 1024 * 1024;
export const MAX_ROUTE_POINTS = 50000;

const FORMATS = { gpx: "GPX", kml: "KML", geojson: "GeoJSON", json: "GeoJSON" };

// The format a file name says, or null for one the page cannot read.
export function formatOf(fileName) {
  const dot = fileName.lastIndexOf(".");
  return dot < 0 ? null : FORMATS[fileName.slice(dot + 1).toLowerCase()] || null;
}

const notA = (format) => new Error(`Este archivo no es un ${format} válido: elige otro o vuelve a exportarlo`);

// { points: [[lon, lat], …], times: seconds from the first point, or null } from a file's text,
// or an Error whose message the user reads.
export function readRoute(format, text) {
  const read = { GPX: readGPX, KML: readKML, GeoJSON: readGeoJSON }[format];
  const route = read(text);
  checkPoints(route.points);
  return route;
}

function checkPoints(points) {
  if (points.length > MAX_ROUTE_POINTS) throw new Error("El archivo tiene más de 50.000 puntos: divídelo en rutas más cortas");
  if (points.length < 2) throw new Error("El archivo no tiene una ruta: hacen falta al menos 2 puntos");
  const bad = points.findIndex(([lon, lat]) => !(Math.abs(lat) <= 90 && Math.abs(lon) <= 180));
  if (bad >= 0) {
    throw new Error(`El punto ${bad + 1} está fuera del mapa (latitud entre -90 y 90, longitud entre -180 y 180): corrige el archivo`);
  }
}

function parseXML(text, format) {
  const doc = new DOMParser().parseFromString(text, "application/xml");
  if (doc.getElementsByTagName("parsererror").length) throw notA(format);
  return doc;
}

const localName = (e) => e.localName;
const childrenNamed = (parent, name) => [...parent.children].filter((c) => localName(c) === name);

// The same decimal numbers as the command line: sign, digits, a fraction, an exponent.
const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

function attributeNumber(e, name) {
  const a = [...e.attributes].find((x) => x.localName === name);
  const text = a ? a.value.trim() : "";
  if (text === "") return 0;
  if (!DECIMAL.test(text)) throw notA("GPX");
  return Number(text);
}

function readGPX(text) {
  const root = parseXML(text, "GPX").documentElement;
  const kinds = [
    childrenNamed(root, "trk").flatMap((t) => childrenNamed(t, "trkseg")).flatMap((s) => childrenNamed(s, "trkpt")),
    childrenNamed(root, "rte").flatMap((r) => childrenNamed(r, "rtept")),
    childrenNamed(root, "wpt"),
  ];
  // Every point must be well formed, even of the kinds not taken.
  const numbers = kinds.map((list) => list.map((e) => [attributeNumber(e, "lon"), attributeNumber(e, "lat")]));
  const taken = kinds.findIndex((list) => list.length > 0);
  if (taken < 0) return { points: [], times: null };
  return { points: numbers[taken], times: pointTimes(kinds[taken]) };
}

// ISO 8601 date and time, with fractions and a zone: 2024-05-01T10:00:00Z, …T12:00:00.5+02:00.
const ISO_TIME = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)$/;

function instant(text) {
  const m = ISO_TIME.exec(text.trim());
  if (!m) return NaN;
  const [, y, mo, d, h, mi, s, fraction, zone] = m;
  let ms = Date.UTC(+y, +mo - 1, +d, +h, +mi, +s) + (fraction ? Number(fraction) * 1000 : 0);
  if (zone !== "Z") ms -= (zone[0] === "-" ? -1 : 1) * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(4))) * 60000;
  return ms;
}

// Seconds from the first point when every point has a time, they never go back, and they move on.
function pointTimes(elements) {
  const at = elements.map((e) => {
    const time = childrenNamed(e, "time")[0];
    return time ? instant(time.textContent) : NaN;
  });
  if (!at.every(Number.isFinite)) return null;
  for (let i = 1; i < at.length; i++) if (at[i] < at[i - 1]) return null;
  if (at.length < 2 || at[at.length - 1] === at[0]) return null;
  return at.map((ms) => (ms - at[0]) / 1000);
}

function readKML(text) {
  const doc = parseXML(text, "KML");
  if (localName(doc.documentElement) !== "kml") throw notA("KML");
  const tuples = (e) => {
    const coordinates = [...e.children].find((c) => localName(c) === "coordinates");
    if (!coordinates) return [];
    return coordinates.textContent.trim().split(/\s+/).filter(Boolean).map((tuple) => {
      const parts = tuple.split(",");
      if (parts.length < 2 || parts.length > 3 || !parts.every((p) => DECIMAL.test(p))) throw notA("KML");
      return [Number(parts[0]), Number(parts[1])];
    });
  };
  const line = doc.getElementsByTagNameNS("*", "LineString")[0];
  if (line) return { points: tuples(line), times: null };
  return { points: [...doc.getElementsByTagNameNS("*", "Point")].flatMap(tuples), times: null };
}

function readGeoJSON(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    throw notA("GeoJSON");
  }
  const geometries = geometriesOf(data);
  const position = (p) => {
    if (!Array.isArray(p) || p.length < 2 || !p.every((v) => typeof v === "number")) throw notA("GeoJSON");
    return [p[0], p[1]];
  };
  const list = (ps) => {
    if (!Array.isArray(ps)) throw notA("GeoJSON");
    return ps.map(position);
  };
  const line = geometries.find((g) => g.type === "LineString" || g.type === "MultiLineString");
  if (line) {
    const lines = line.type === "LineString" ? [line.coordinates] : line.coordinates;
    if (!Array.isArray(lines)) throw notA("GeoJSON");
    return { points: lines.flatMap(list), times: null };
  }
  const points = geometries.flatMap((g) => (g.type === "Point" ? [position(g.coordinates)] : g.type === "MultiPoint" ? list(g.coordinates) : []));
  return { points, times: null };
}

// The geometries of a FeatureCollection, a Feature or a Geometry, in order.
function geometriesOf(g) {
  if (!g || typeof g !== "object") throw notA("GeoJSON");
  switch (g.type) {
    case "FeatureCollection":
      if (!Array.isArray(g.features)) throw notA("GeoJSON");
      return g.features.flatMap(geometriesOf);
    case "Feature":
      return g.geometry === null ? [] : geometriesOf(g.geometry);
    case "GeometryCollection":
      if (!Array.isArray(g.geometries)) throw notA("GeoJSON");
      return g.geometries.flatMap(geometriesOf);
    case "Point": case "MultiPoint": case "LineString": case "MultiLineString": case "Polygon": case "MultiPolygon":
      return [g];
    default:
      throw notA("GeoJSON");
  }
}

// A GPX 1.1 track of [lon, lat] points; with times (seconds from the first point), each point
// has its time counted from `start` (a Date).
export function writeGPX(points, times, start) {
  const t0 = start.getTime();
  const rows = points.map(([lon, lat], i) => `<trkpt lat="${lat.toFixed(7)}" lon="${lon.toFixed(7)}">`
    + (times ? `<time>${new Date(t0 + times[i] * 1000).toISOString()}</time>` : "") + "</trkpt>");
  return '<?xml version="1.0" encoding="UTF-8"?>\n'
    + '<gpx version="1.1" creator="Morvane" xmlns="http://www.topografix.com/GPX/1/1">\n'
    + "<trk><name>Ruta de Morvane</name><trkseg>\n" + rows.join("\n") + "\n</trkseg></trk>\n</gpx>\n";
}
