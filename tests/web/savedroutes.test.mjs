// Keeping a route: the exported GPX reads back through the command line's GPX reader with the
// same points (and through the page with the same times), and routes saved in the browser come
// back, go, stay at most twenty, and survive a full storage.

import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { once } from "node:events";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";
import { test } from "node:test";
import { expectNoSeriousA11yIssues, fixture, toastShown, useAppAndBrowser } from "./harness.mjs";
import { FIXTURE_POINTS, FIXTURE_TIMES, giveFile, routeNow, routePage } from "./routefile_kit.mjs";

const shared = useAppAndBrowser();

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
  const page = await routePage(shared);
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
    assert.deepEqual(await page.evaluate(routeNow), { points: FIXTURE_POINTS, times: FIXTURE_TIMES, street: null });
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
  await page.context().close();
});

test("saved routes: saved newest first under a name, loaded, removed, at most 20, and a full storage loses nothing", async () => {
  const page = await routePage(shared);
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
    { name: "Vuelta al barrio", points: FIXTURE_POINTS.slice(0, 2).map(lat) },
    { name: "Ruta de 3 puntos", points: FIXTURE_POINTS.map(lat), times: FIXTURE_TIMES },
  ]);
  const list = page.getByRole("list", { name: "Rutas guardadas" });
  assert.deepEqual(await list.getByRole("button").allInnerTexts(), ["Vuelta al barrio", "×", "Ruta de 3 puntos", "×"]);
  await expectNoSeriousA11yIssues(page, "rutas guardadas");

  // Loading replaces the route, times and all, from the keyboard.
  await page.evaluate(() => { window.toastLog = []; });
  await list.getByRole("button", { name: "Ruta de 3 puntos", exact: true }).focus();
  await page.keyboard.press("Enter");
  await toastShown(page, "Ruta cargada: 3 puntos");
  assert.deepEqual(await page.evaluate(routeNow), { points: FIXTURE_POINTS, times: FIXTURE_TIMES, street: null });

  await list.getByRole("button", { name: "Quitar Vuelta al barrio" }).click();
  assert.deepEqual((await stored()).map((r) => r.name), ["Ruta de 3 puntos"]);

  // A full browser storage refuses the save: a toast, and the saved list as it was.
  await page.evaluate(() => {
    window.setItemAsUsual = Storage.prototype.setItem;
    Storage.prototype.setItem = () => { throw new DOMException("lleno", "QuotaExceededError"); };
    window.toastLog = [];
  });
  await page.getByRole("button", { name: "Guardar ruta" }).click();
  await toastShown(page, "No cabe la ruta en el almacenamiento del navegador: quita alguna ruta guardada y vuelve a probar");
  assert.deepEqual((await stored()).map((r) => r.name), ["Ruta de 3 puntos"]);
  assert.equal(await list.getByRole("listitem").count(), 1);

  // Twenty are kept: a new one pushes out the oldest.
  await page.evaluate(() => {
    Storage.prototype.setItem = window.setItemAsUsual;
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
