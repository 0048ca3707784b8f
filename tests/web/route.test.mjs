// Drawing a route on the map and walking it: the count and distance texts, the device following
// the drawn line at the chosen speed, the progress bar, and stopping.

import assert from "node:assert/strict";
import { test } from "node:test";
import { CONNECT_LIMIT, connected, deviceReceives, expectNoSeriousA11yIssues, mapReady, openPage, textOf, toastShown, useAppAndBrowser } from "./harness.mjs";
import { metres } from "./geo.mjs";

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

// Three points a few hundred metres apart in Madrid, from west to east, as [lon, lat].
const ROUTE = [[-3.7100, 40.4168], [-3.7050, 40.4170], [-3.7000, 40.4168]];
const sentAs = (points) => points.map(([lon, lat]) => [lat, lon]);

// A connected page with `route` in place (as an import leaves it: points and maybe their times)
// and the Ruta pane open.
async function routeReady(route, times = null) {
  const page = await openPage(shared.browser, shared.app);
  await connected(page);
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.evaluate(([points, t]) => {
    Object.assign(morvane.page, { waypoints: points, routeTimes: t });
    morvane.drawRoute();
  }, [route, times]);
  return page;
}

// Plays the route as the pane is set and stops it again; the body sent.
async function playOnce(page) {
  const [answer] = await Promise.all([
    page.waitForResponse((r) => new URL(r.url()).pathname === "/api/route"),
    page.getByRole("button", { name: "Recorrer" }).click(),
  ]);
  await page.evaluate(() => fetch("/api/route/stop", { method: "POST" }));
  return answer.request().postDataJSON();
}

test("the end of the route, the natural speed and the GPX's pace are what the route is played with", async () => {
  const page = await routeReady(ROUTE, [0, 60, 150]);
  const points = sentAs(ROUTE);
  // With times the pace is the GPX's: the speed controls wait, the factor speeds it up.
  assert.equal(await page.getByRole("checkbox", { name: "Ritmo del GPX" }).isChecked(), true);
  for (const name of ["Velocidad", "Velocidad natural"]) assert.equal(await page.getByLabel(name, { exact: true }).isDisabled(), true, name);
  assert.equal(await page.locator("#paceNote").isVisible(), true);
  await expectNoSeriousA11yIssues(page, "ruta con las horas del GPX");
  await page.getByLabel("Ritmo del GPX: veces más rápido").selectOption("5");
  assert.deepEqual(await playOnce(page), { points, loop: false, circuit: false, times: [0, 60, 150], time_scale: 5 });

  await page.getByRole("checkbox", { name: "Ritmo del GPX" }).uncheck();
  assert.equal(await page.getByLabel("Velocidad", { exact: true }).isDisabled(), false);
  for (const [end, vary, repeat] of [["Parar", "0", { loop: false, circuit: false }], ["Ida y vuelta", "20", { loop: true, circuit: false }],
    ["Repetir en bucle", "50", { loop: false, circuit: true }]]) {
    await page.getByRole("radio", { name: end }).check();
    await page.getByLabel("Velocidad natural").selectOption(vary);
    assert.deepEqual(await playOnce(page), { points, ...repeat, speed_kmh: 5, speed_variation: Number(vary) }, end);
  }

  // A path along the streets is what plays, at the chosen speed: the GPX's times are its points'.
  const streets = [ROUTE[0], [-3.7075, 40.4160], ROUTE[2]];
  await page.evaluate((path) => {
    morvane.page.streetPath = path;
    morvane.drawRoute();
  }, streets);
  assert.equal(await page.getByRole("checkbox", { name: "Ritmo del GPX" }).isVisible(), false);
  assert.deepEqual((await playOnce(page)).points, sentAs(streets));
  await page.context().close();
});

test("a paused route holds the device still, and resumed it goes on from there", async () => {
  const { app } = shared;
  const page = await routeReady(ROUTE);
  await page.locator("#speed").evaluate((slider) => {
    slider.value = "60";
    slider.dispatchEvent(new Event("input"));
  });
  const from = (await app.records("locations", 0, 0)).length;
  await page.getByRole("button", { name: "Recorrer" }).click();
  await deviceReceives(app, from, (r) => metres(ROUTE[0], [r.lon, r.lat]) > 20);

  await page.getByRole("button", { name: "Pausar" }).click();
  await toastShown(page, "Ruta en pausa");
  await page.waitForFunction(() => morvane.page.state.paused && morvane.page.state.routing);
  assert.equal(await textOf(page, "#where"), "en pausa");
  const records = await app.records("locations", 0, 0);
  const held = [records.at(-1).lon, records.at(-1).lat];
  // The next point the device gets (the program's reminder while paused) is the same.
  const next = (await app.records("locations", records.length + 1)).at(-1);
  assert.ok(metres(held, [next.lon, next.lat]) < 3, `moved on while paused: ${JSON.stringify(next)}`);

  await page.getByRole("button", { name: "Reanudar" }).click();
  await toastShown(page, "Ruta reanudada");
  const onward = await deviceReceives(app, records.length, (r) => metres(ROUTE[0], [r.lon, r.lat]) > metres(ROUTE[0], held) + 20);
  assert.ok(metres(held, [onward.lon, onward.lat]) < 60, `went on from where it stood: ${JSON.stringify(onward)}`);
  assert.equal(await page.getByRole("button", { name: "Pausar" }).isEnabled(), true);
  await page.getByRole("button", { name: "Parar" }).click();
  await page.waitForFunction(() => !morvane.page.state.routing);
  assert.equal(await page.getByRole("button", { name: "Pausar" }).isDisabled(), true);
  await page.context().close();
});
