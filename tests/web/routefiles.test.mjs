// Route files: GPX, KML and GeoJSON opened or dropped become the route that plays; files the page
// cannot take change nothing; the exported GPX reads back through the command line's reader; and
// routes saved in the browser come back, go, and survive a full storage.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { test } from "node:test";
import { connected, deviceReceives, expectNoSeriousA11yIssues, fixture, mapReady, metres, openPage, textOf, toastShown, useAppAndBrowser } from "./harness.mjs";

const shared = useAppAndBrowser();

async function routePage() {
  const page = await openPage(shared.browser, shared.app);
  await Promise.all([mapReady(page), connected(page)]);
  await page.getByRole("tab", { name: "Ruta" }).click();
  return page;
}

// Gives the page a file by its "Abrir archivo" button, or by dropping it on the map.
async function giveFile(page, how, name, text) {
  if (how === "open") {
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Abrir archivo" }).click()]);
    return chooser.setFiles({ name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });
  }
  const transfer = await page.evaluateHandle(([n, t]) => {
    const data = new DataTransfer();
    data.items.add(new File([t], n));
    return data;
  }, [name, text]);
  await page.dispatchEvent("#map", "drop", { dataTransfer: transfer });
}

const route = () => ({ points: morvane.page.waypoints, times: morvane.page.routeTimes, street: morvane.page.streetPath });
const FILE_POINTS = [[-3.7038, 40.4168], [-3.702, 40.4168], [-3.702, 40.41815]];

test("a GPX with times, a KML and a GeoJSON each become the route, fitted on the map, and play", async () => {
  const { app } = shared;
  const page = await routePage();
  await page.locator("#speed").evaluate((slider) => {
    slider.value = "120";
    slider.dispatchEvent(new Event("input"));
  });
  const cases = [
    ["route.gpx", "open", "ruta.gpx", FILE_POINTS, [0, 30, 60.5]],
    ["route.kml", "drop", "ruta.kml", FILE_POINTS, null],
    ["route.geojson", "open", "ruta.json", [...FILE_POINTS, [-3.7038, 40.41815]], null],
  ];
  for (const [file, how, name, points, times] of cases) {
    await page.evaluate(() => { window.toastLog = []; });
    await giveFile(page, how, name, await readFile(fixture(file), "utf8"));
    await toastShown(page, `Ruta cargada: ${points.length} puntos`);
    assert.deepEqual(await page.evaluate(route), { points, times, street: null }, file);
    assert.equal(await textOf(page, "#count"), `${points.length} puntos`);
    // The whole route is in view, a dot at each point.
    await page.waitForFunction((n) => morvane.page.map.queryRenderedFeatures({ layers: ["route-pts"] }).length === n, points.length);

    const from = (await app.records("locations", 0, 0)).length;
    await page.getByRole("button", { name: "Recorrer" }).click();
    await deviceReceives(app, from, (r) => metres(points[0], [r.lon, r.lat]) < 5);
    await deviceReceives(app, from, (r) => metres(points[1], [r.lon, r.lat]) < 10);
    await page.getByRole("button", { name: "Parar" }).click();
    await page.waitForFunction(() => morvane.page.state.routing === false);
  }

  // An opened route is edited like a drawn one; an edit drops the file's times.
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await page.getByRole("button", { name: "Deshacer" }).click();
  assert.deepEqual(await page.evaluate(route), { points: FILE_POINTS.slice(0, 2), times: null, street: null });
  await page.getByRole("button", { name: "Trazar" }).click();
  await page.mouse.click(800, 400);
  assert.equal(await textOf(page, "#count"), "3 puntos");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

const trackOf = (n, lat = "40.4") => `<gpx><trk><trkseg>${'<trkpt lat="' + lat + '" lon="-3.7"/>'.repeat(n)}</trkseg></trk></gpx>`;

test("a file the page cannot take says why and leaves the route as it was", async () => {
  const page = await routePage();
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await toastShown(page, "Ruta cargada: 3 puntos");
  const before = await page.evaluate(route);
  const cases = [
    ["ruta.gpx", "x".repeat(8 * 1024 * 1024 + 1), "El archivo pasa de 8 MB: elige uno más pequeño o divídelo"],
    ["larga.gpx", trackOf(50001), "El archivo tiene más de 50.000 puntos: divídelo en rutas más cortas"],
    ["uno.gpx", trackOf(1), "El archivo no tiene una ruta: hacen falta al menos 2 puntos"],
    ["lejos.gpx", trackOf(2, "91"), "El punto 1 está fuera del mapa (latitud entre -90 y 90, longitud entre -180 y 180): corrige el archivo"],
    ["roto.gpx", '{"type": "Feature"}', "Este archivo no es un GPX válido: elige otro o vuelve a exportarlo"],
    // Like the command line: a malformed number is refused even in the points not taken.
    ["mixto.gpx", trackOf(2).replace("</gpx>", '<wpt lat="norte" lon="1"/></gpx>'), "Este archivo no es un GPX válido: elige otro o vuelve a exportarlo"],
    ["ruta.kml", await readFile(fixture("route.gpx"), "utf8"), "Este archivo no es un KML válido: elige otro o vuelve a exportarlo"],
    ["ruta.kml", "<kml><LineString><coordinates>-3.7,40.4 -3.7;40.5</coordinates></LineString></kml>", "Este archivo no es un KML válido: elige otro o vuelve a exportarlo"],
    ["ruta.geojson", '{"type": "Feature", "geometry": {"type": "LineString", "coordinates": [[-3.7, "40.4"], [-3.7, 40.5]]}}', "Este archivo no es un GeoJSON válido: elige otro o vuelve a exportarlo"],
    ["ruta.json", '{"nombre": "no es GeoJSON"}', "Este archivo no es un GeoJSON válido: elige otro o vuelve a exportarlo"],
    ["ruta.txt", "40.4,-3.7", "Ese tipo de archivo no se puede abrir: elige un .gpx, .kml, .geojson o .json"],
  ];
  for (const [name, text, message] of cases) {
    await page.evaluate(() => { window.toastLog = []; });
    await giveFile(page, name === "ruta.txt" ? "drop" : "open", name, text);
    const toasts = await toastShown(page, message);
    assert.deepEqual(toasts, [{ text: message, error: true }], name);
    assert.deepEqual(await page.evaluate(route), before, name);
  }
  await page.context().close();
});

// `morvane route -gpx file` against a stand-in for the program: the points its GPX reader sent.
async function pointsReadByCommandLine(file) {
  let body = null;
  const stand = createServer((req, res) => {
    let text = "";
    req.on("data", (chunk) => { text += chunk; });
    req.on("end", () => {
      if (req.url === "/api/route") body = JSON.parse(text);
      res.writeHead(200, { "Content-Type": "application/json" });
      res.end(JSON.stringify({ connected: true, routing: true, route_progress: 0 }));
    });
  });
  stand.listen(0, "127.0.0.1");
  await once(stand, "listening");
  try {
    const env = { ...process.env, MORVANE_PORT: String(stand.address().port) };
    await promisify(execFile)(join(process.env.MORVANE_BIN_DIR, "morvane"), ["route", "-gpx", file], { env });
  } finally {
    stand.close();
  }
  return body.points;
}

test("the exported GPX holds the route's points, read back by the command line, and its times", async () => {
  const page = await routePage();
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await toastShown(page, "Ruta cargada: 3 puntos");
  // A drawn point has more decimals than the file keeps: the file rounds to 7.
  await page.getByRole("button", { name: "Trazar" }).click();
  await page.mouse.click(800, 400);
  await page.waitForFunction(() => morvane.page.waypoints.length === 4);
  const dir = await mkdtemp(join(tmpdir(), "morvane-gpx-"));
  try {
    const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Exportar GPX" }).click()]);
    assert.match(download.suggestedFilename(), /^morvane-ruta-\d{8}-\d{4}\.gpx$/);
    const file = join(dir, download.suggestedFilename());
    await download.saveAs(file);
    const sent = await pointsReadByCommandLine(file);
    const drawn = await page.evaluate(() => morvane.page.waypoints);
    assert.equal(sent.length, drawn.length);
    sent.forEach(([lat, lon], i) => {
      assert.ok(Math.abs(lat - drawn[i][1]) <= 5e-8 && Math.abs(lon - drawn[i][0]) <= 5e-8, `point ${i}: ${[lat, lon]} for ${drawn[i]}`);
    });

    // The times go out too: the page reads the file back with the same seconds.
    await giveFile(page, "drop", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
    const [timed] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Exportar GPX" }).click()]);
    await timed.saveAs(join(dir, "timed.gpx"));
    await page.evaluate(() => { morvane.page.routeTimes = null; window.toastLog = []; });
    await giveFile(page, "drop", "timed.gpx", await readFile(join(dir, "timed.gpx"), "utf8"));
    await toastShown(page, "Ruta cargada: 3 puntos");
    assert.deepEqual(await page.evaluate(route), { points: FILE_POINTS, times: [0, 30, 60.5], street: null });
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
  await page.context().close();
});

test("saved routes: saved newest first under a name, loaded, removed, at most 20, and a full storage loses nothing", async () => {
  const page = await routePage();
  await page.evaluate(() => localStorage.removeItem("gh_routes"));
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await toastShown(page, "Ruta cargada: 3 puntos");
  await page.getByRole("tab", { name: "Guardados" }).click();
  await page.getByRole("button", { name: "Guardar ruta" }).click();
  await page.getByRole("textbox", { name: "Nombre para la ruta trazada" }).fill("Vuelta al barrio");
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.getByRole("button", { name: "Deshacer" }).click();
  await page.getByRole("tab", { name: "Guardados" }).click();
  await page.getByRole("button", { name: "Guardar ruta" }).click();
  const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem("gh_routes")));
  const lat = ([lon, la]) => [la, lon];
  assert.deepEqual(await stored(), [
    { name: "Vuelta al barrio", points: FILE_POINTS.slice(0, 2).map(lat) },
    { name: "Ruta de 3 puntos", points: FILE_POINTS.map(lat), times: [0, 30, 60.5] },
  ]);
  const list = page.getByRole("list", { name: "Rutas guardadas" });
  assert.deepEqual(await list.getByRole("button").allInnerTexts(), ["Vuelta al barrio", "×", "Ruta de 3 puntos", "×"]);
  await expectNoSeriousA11yIssues(page, "rutas guardadas");

  // Loading replaces the route, times and all, from the keyboard.
  await page.evaluate(() => { window.toastLog = []; });
  await list.getByRole("button", { name: "Ruta de 3 puntos" }).focus();
  await page.keyboard.press("Enter");
  await toastShown(page, "Ruta cargada: 3 puntos");
  assert.deepEqual(await page.evaluate(route), { points: FILE_POINTS, times: [0, 30, 60.5], street: null });

  await list.getByRole("button", { name: "Quitar Vuelta al barrio" }).click();
  assert.deepEqual((await stored()).map((r) => r.name), ["Ruta de 3 puntos"]);

  // A full browser storage refuses the save: a toast, and the saved list as it was.
  await page.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException("lleno", "QuotaExceededError"); };
    window.toastLog = [];
  });
  await page.getByRole("button", { name: "Guardar ruta" }).click();
  await toastShown(page, "No cabe la ruta en el almacenamiento del navegador: quita alguna ruta guardada y vuelve a probar");
  assert.deepEqual((await stored()).map((r) => r.name), ["Ruta de 3 puntos"]);
  assert.equal(await list.getByRole("listitem").count(), 1);

  // Twenty are kept: a new one pushes out the oldest.
  await page.evaluate(() => {
    const old = Array.from({ length: 20 }, (_, i) => ({ name: "Ruta " + i, points: [[40, -3], [40.001, -3]] }));
    localStorage.setItem("gh_routes", JSON.stringify(old));
  });
  await page.reload();
  await page.getByRole("tab", { name: "Guardados" }).click();
  assert.equal(await list.getByRole("listitem").count(), 20);
  await giveFile(page, "drop", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await toastShown(page, "Ruta cargada: 3 puntos");
  await page.getByRole("button", { name: "Guardar ruta" }).click();
  const names = (await stored()).map((r) => r.name);
  assert.deepEqual([names.length, names[0], names[19]], [20, "Ruta de 3 puntos", "Ruta 18"]);
  await page.context().close();
});
