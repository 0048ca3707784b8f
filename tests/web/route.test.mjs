// Drawing a route on the map and walking it: the count and distance texts, the device following
// the drawn line at the chosen speed, the progress bar, and stopping.

import assert from "node:assert/strict";
import { test } from "node:test";
import { CONNECT_LIMIT, connected, deviceReceives, mapReady, metres, openPage, textOf, toastShown, useAppAndBrowser } from "./harness.mjs";

const shared = useAppAndBrowser();

test("a drawn route is counted, measured, walked at 120 km/h along its line, and stopped", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  await Promise.all([mapReady(page), connected(page)]);
  // Close enough for a walk of a few seconds: a street or two in Madrid.
  await page.evaluate(() => morvane.page.map.jumpTo({ center: [-3.7038, 40.4168], zoom: 16 }));
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.getByRole("button", { name: "Trazar" }).click();
  assert.equal(await textOf(page, "#draw"), "Trazando…");

  const pixels = [[700, 300], [900, 300], [900, 500]];
  const points = [];
  for (const [x, y] of pixels) {
    points.push(await page.evaluate(([px, py]) => morvane.page.map.unproject([px, py]).toArray(), [x, y]));
    await page.mouse.click(x, y);
    if (points.length === 1) {
      assert.equal(await textOf(page, "#count"), "1 punto");
      assert.equal(await page.locator("#play").isDisabled(), true, "one point is no route");
    }
  }
  assert.equal(await page.locator(".maplibregl-popup").count(), 0, "drawing opens no popup");
  assert.equal(await textOf(page, "#count"), "3 puntos");
  // On the map: one line through the points, a dot at each.
  await page.waitForFunction(() => morvane.page.map.queryRenderedFeatures({ layers: ["route-pts"] }).length === 3
    && morvane.page.map.queryRenderedFeatures({ layers: ["route-line"] }).length > 0);
  const total = metres(points[0], points[1]) + metres(points[1], points[2]);
  assert.ok(total < 1000, `a short route: ${total} m`);
  assert.equal(await textOf(page, "#distance"), `${Math.round(total)} m`);

  // Undo and redraw: the last point goes and comes back.
  await page.getByRole("button", { name: "Deshacer" }).click();
  assert.equal(await textOf(page, "#count"), "2 puntos");
  await page.mouse.click(...pixels[2]);

  await page.locator("#speed").evaluate((slider) => {
    slider.value = "120";
    slider.dispatchEvent(new Event("input"));
  });
  assert.equal(await textOf(page, "#speedText"), "120 km/h");
  const from = (await app.records("locations", 0, 0)).length;
  await page.getByRole("button", { name: "Recorrer" }).click();
  await toastShown(page, "Recorriendo la ruta");

  // The device starts at the first point (each step displaced by a metre or two) and moves along
  // the first leg, away from it.
  const offLeg = (r) => metres(points[0], [r.lon, r.lat]) + metres([r.lon, r.lat], points[1]) - metres(points[0], points[1]);
  await deviceReceives(app, from, (r) => metres(points[0], [r.lon, r.lat]) < 5);
  const onTheWay = await deviceReceives(app, from, (r) => metres(points[0], [r.lon, r.lat]) > 20);
  assert.ok(offLeg(onTheWay) < 5, `on the drawn line: ${JSON.stringify(onTheWay)}`);
  await page.waitForFunction(() => parseFloat(document.getElementById("progress").style.width) > 0, null, { timeout: CONNECT_LIMIT });
  assert.equal(await textOf(page, "#where"), "en ruta…");
  assert.equal(await page.locator("#play").isDisabled(), true, "not while routing");

  await page.getByRole("button", { name: "Parar" }).click();
  await toastShown(page, "Ruta detenida");
  await page.waitForFunction(() => morvane.page.state.routing === false);
  assert.equal(await page.locator("#stop").isDisabled(), true);
  assert.equal((await app.api("status")).routing, false);

  await page.getByRole("button", { name: "Borrar" }).click();
  assert.deepEqual([await textOf(page, "#count"), await textOf(page, "#distance")], ["0 puntos", "0 m"]);
  await page.context().close();
});

test("a longer route reads in kilometres with two decimals", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  await mapReady(page);
  await page.evaluate(() => morvane.page.map.jumpTo({ center: [-3.7038, 40.4168], zoom: 10 }));
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.getByRole("button", { name: "Trazar" }).click();
  const points = [];
  for (const [x, y] of [[700, 300], [1000, 300]]) {
    points.push(await page.evaluate(([px, py]) => morvane.page.map.unproject([px, py]).toArray(), [x, y]));
    await page.mouse.click(x, y);
  }
  const km = metres(points[0], points[1]) / 1000;
  assert.ok(km > 1);
  assert.equal(await textOf(page, "#distance"), `${km.toFixed(2)} km`);
  await page.context().close();
});
