// Route files: GPX, KML and GeoJSON opened or dropped become the route that plays; files the page
// cannot take change nothing.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { test } from "node:test";
import { deviceReceives, fixture, textOf, toastShown, useAppAndBrowser } from "./harness.mjs";
import { metres } from "./geo.mjs";
import { FIXTURE_POINTS, FIXTURE_TIMES, giveFile, routeNow, routePage } from "./routefile_kit.mjs";

const shared = useAppAndBrowser();

test("a GPX with times, a KML and a GeoJSON each become the route, fitted on the map, and play", async () => {
  const { app } = shared;
  const page = await routePage(shared);
  await page.locator("#speed").evaluate((slider) => {
    slider.value = "120";
    slider.dispatchEvent(new Event("input"));
  });
  const cases = [
    ["route.gpx", "open", "ruta.gpx", FIXTURE_POINTS, FIXTURE_TIMES],
    ["route.kml", "drop", "ruta.kml", FIXTURE_POINTS, null],
    ["route.geojson", "open", "ruta.json", [...FIXTURE_POINTS, [-3.7038, 40.41815]], null],
  ];
  for (const [file, how, name, points, times] of cases) {
    await page.evaluate(() => { window.toastLog = []; });
    await giveFile(page, how, name, await readFile(fixture(file), "utf8"));
    await toastShown(page, `Ruta cargada: ${points.length} puntos`);
    assert.deepEqual(await page.evaluate(routeNow), { points, times, street: null }, file);
    assert.equal(await textOf(page, "#count"), `${points.length} puntos`);
    // The whole route is in view, a dot at each point.
    await page.waitForFunction((n) => morvane.page.map.queryRenderedFeatures({ layers: ["route-pts"] }).length === n, points.length);

    const from = (await app.records("locations", 0, 0)).length;
    await page.getByRole("button", { name: "Recorrer" }).click();
    await deviceReceives(app, from, (r) => metres(points[0], [r.lon, r.lat]) < 5);
    await deviceReceives(app, from, (r) => metres(points[1], [r.lon, r.lat]) < 10);
    await fetch(app.url + "api/route/stop", { method: "POST" });  // it may have ended by itself already
    await page.waitForFunction(() => morvane.page.state.routing === false);
  }

  // An opened route is edited like a drawn one; an edit drops the file's times.
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await page.getByRole("button", { name: "Deshacer" }).click();
  assert.deepEqual(await page.evaluate(routeNow), { points: FIXTURE_POINTS.slice(0, 2), times: null, street: null });
  await page.getByRole("button", { name: "Trazar" }).click();
  await page.mouse.click(800, 400);
  assert.equal(await textOf(page, "#count"), "3 puntos");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

const trackOf = (n, lat = "40.4") => `<gpx><trk><trkseg>${`<trkpt lat="${lat}" lon="-3.7"/>`.repeat(n)}</trkseg></trk></gpx>`;

test("a file the page cannot take says why and leaves the route as it was", async () => {
  const page = await routePage(shared);
  await giveFile(page, "open", "ruta.gpx", await readFile(fixture("route.gpx"), "utf8"));
  await toastShown(page, "Ruta cargada: 3 puntos");
  const before = await page.evaluate(routeNow);
  const cases = [
    ["ruta.gpx", 8 * 1024 * 1024 + 1, "El archivo pasa de 8 MB: elige uno más pequeño o divídelo"],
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
    await giveFile(page, typeof text === "number" || name === "ruta.txt" ? "drop" : "open", name, text);
    const toasts = await toastShown(page, message);
    assert.deepEqual(toasts, [{ text: message, error: true }], name);
    assert.deepEqual(await page.evaluate(routeNow), before, name);
  }
  await page.context().close();
});
