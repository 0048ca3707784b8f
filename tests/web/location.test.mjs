// Choosing where the iPhone is: a map click, a preset place, a search result; the history the
// page keeps of it; and the page before it has heard anything from the program.

import assert from "node:assert/strict";
import { test } from "node:test";
import { connected, deviceReceives, mapReady, openPage, START_LIMIT, textOf, toastShown, UI_LIMIT, useAppAndBrowser } from "./harness.mjs";

const shared = useAppAndBrowser();

const OPTION = "#results [role=option]:not([aria-disabled])";
const history = (page) => page.evaluate(() => JSON.parse(localStorage.getItem("gh_hist")));

test("before the first event the page is waiting, every action is off and no dialog is open", async () => {
  const { app, browser } = shared;
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route("**/events", () => {});  // held: the first State never arrives
  await page.goto(app.url, { timeout: START_LIMIT });
  await page.waitForFunction(() => window.morvane && morvane.page.cfg.version);
  assert.equal(await textOf(page, "#statusText"), "Buscando tu iPhone…");
  for (const id of ["#go", "#clear", "#play", "#stop"]) assert.equal(await page.locator(id).isDisabled(), true, id);
  assert.equal(await page.locator("#scrim").isHidden(), true);
  await context.close();
});

test("a map click sends that exact point and keeps it at the top of the history, once", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  await Promise.all([mapReady(page), connected(page)]);
  const sendAt = async (x, y) => {
    const from = (await app.records("locations", 0, 0)).length;
    const point = await page.evaluate(([px, py]) => morvane.page.map.unproject([px, py]).toArray(), [x, y]);
    await page.mouse.click(x, y);
    await page.getByRole("button", { name: "Llevar el iPhone aquí" }).click();
    await deviceReceives(app, from, (r) => r.lat === point[1] && r.lon === point[0]);
    return point;
  };

  await sendAt(800, 400);
  await toastShown(page, "Tu iPhone ya está aquí");
  // The first position seen moves the camera to the device, once.
  await page.waitForFunction(() => window.morvane?.page.flewToDevice);
  assert.equal(await page.locator(".maplibregl-popup").count(), 0, "the popup closes");
  assert.equal(await page.locator("#go").isDisabled(), true, "the target is used up");

  const again = await sendAt(900, 500);
  assert.deepEqual(await sendAt(900, 500), again);
  await page.waitForFunction(() => window.toastLog.filter((t) => t.text === "Tu iPhone ya está aquí").length === 3);
  const list = await history(page);
  assert.equal(list.length, 2, "the same point twice is one entry");
  assert.deepEqual([list[0].lat, list[0].lon], [again[1], again[0]]);
  assert.equal(list[0].name, `${again[1].toFixed(5)}, ${again[0].toFixed(5)}`);
  assert.equal(await page.locator("#history li").first().locator(".name").innerText(), list[0].name);
  await page.context().close();
});

test("the sixteenth distinct point pushes the oldest out; a point within 1e-6 replaces its entry", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  // Fifteen stored points, newest first, the oldest at 10.14.
  await page.evaluate(() => localStorage.setItem("gh_hist",
    JSON.stringify(Array.from({ length: 15 }, (_, i) => ({ lat: 10 + i / 100, lon: 20, name: "p" + i })))));
  await page.reload();
  await connected(page);
  await page.getByRole("button", { name: /París/ }).click();
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("gh_hist"))[0].lat === 48.8584);
  let list = await history(page);
  assert.equal(list.length, 15);
  assert.equal(list[14].name, "p13", "p14, the oldest, is gone");

  // Within 1e-6 of p5 in both coordinates: that entry goes and the new point leads.
  await page.evaluate(() => morvane.sendLocation([20 + 9e-7, 10.05 - 9e-7]));
  await page.waitForFunction(() => JSON.parse(localStorage.getItem("gh_hist"))[0].lon !== 2.2945);
  list = await history(page);
  assert.equal(list.length, 15);
  assert.equal(list.filter((e) => e.name === "p5").length, 0);
  assert.equal(list[1].lat, 48.8584);
  await page.context().close();
});

test("a preset place flies there and sends its coordinates", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  await Promise.all([mapReady(page), connected(page)]);
  const from = (await app.records("locations", 0, 0)).length;
  await page.getByRole("button", { name: /Tokio/ }).click();
  await deviceReceives(app, from, (r) => r.lat === 35.6595 && r.lon === 139.7005);
  await toastShown(page, "Tu iPhone ya está aquí");
  await page.waitForFunction(() => Math.abs(morvane.page.map.getCenter().lng - 139.7005) < 1e-3 && morvane.page.map.getZoom() > 14.9, null, { timeout: UI_LIMIT });
  await page.context().close();
});

test("search: short texts ask nothing, a pause of 420 ms asks once, a result is sent and shown as text", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app, { clock: true });
  await connected(page);
  const search = page.locator("#search");
  await search.fill("Pu");
  await page.clock.runFor(2000);
  assert.equal(page.searches.length, 0, "two characters send no query");
  await search.fill("Puerta del Sol");
  await page.clock.runFor(419);
  assert.equal(page.searches.length, 0, "not before the pause");
  await page.clock.runFor(1);
  await page.locator(OPTION).first().waitFor();
  assert.equal(page.searches.length, 1);
  const q = page.searches[0].searchParams;
  assert.deepEqual([q.get("format"), q.get("limit"), q.get("accept-language"), q.get("q")], ["json", "6", "es", "Puerta del Sol"]);

  const rows = await page.locator(OPTION).allInnerTexts();
  assert.equal(rows[0], "Puerta del Sol, Sol, Centro, Madrid, Comunidad de Madrid, 28013, España");
  assert.equal(rows[1], '<b>Sagrada Família</b> & <img src=x onerror="window.pwned=1">, Barcelona, España');
  assert.equal(await page.locator("#results img, #results b").count(), 0, "a result's name is never markup");

  await search.fill("P");
  assert.equal(await page.locator("#results li").count(), 0, "a short text empties the list");
  await search.fill("Puerta");
  await page.clock.runFor(420);
  const from = (await app.records("locations", 0, 0)).length;
  await page.locator(OPTION).first().click();
  await deviceReceives(app, from, (r) => r.lat === 40.4167047 && r.lon === -3.7035825);
  assert.equal(await search.inputValue(), "");
  assert.equal(await page.locator("#results li").count(), 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.context().close();
});

test("search: no results, a result without a point, and a geocoder that fails or never answers", async () => {
  const { app, browser } = shared;
  const notAnswering = async (page) => {
    const shown = await toastShown(page, "El buscador no responde ahora mismo");
    assert.equal(shown.at(-1).error, true, "drawn as an error");
    assert.equal(await page.locator("#results").getAttribute("aria-busy"), "false");
  };
  const cases = [
    { geocoder: () => [], want: (page) => page.locator("#results li", { hasText: "Sin resultados" }).waitFor() },
    { geocoder: () => [{ display_name: "Sin punto" }, { display_name: "Roto", lat: "", lon: "x" }, null, { display_name: "Fuera", lat: "91", lon: "0" }],
      want: (page) => page.locator("#results li", { hasText: "Sin resultados" }).waitFor() },
    { geocoder: () => null, want: notAnswering },
    // Past its limit the search gives up on a geocoder that keeps the line open.
    { geocoder: () => new Promise(() => {}), want: async (page) => {
      assert.equal(await page.locator("#results").getAttribute("aria-busy"), "true");
      await page.clock.runFor(7999);
      assert.equal(await page.evaluate(() => window.toastLog.some((t) => t.text.startsWith("El buscador"))), false, "not before 8 s");
      await page.clock.runFor(1);
      await notAnswering(page);
    } },
  ];
  for (const c of cases) {
    const page = await openPage(browser, app, { geocoder: c.geocoder, clock: true });
    await page.locator("#search").fill("Ningún sitio");
    await page.clock.runFor(420);
    await c.want(page);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  }
});

test("search by keyboard: arrows choose a result, Enter sends its point, Escape closes the list", async () => {
  const { app, browser } = shared;
  const madrid = { display_name: "Madrid, Comunidad de Madrid, España", lat: "40.4167754", lon: "-3.7037902" };
  const sevilla = { display_name: "Sevilla, Andalucía, España", lat: "37.3886303", lon: "-5.9953403" };
  const page = await openPage(browser, app, { clock: true, geocoder: () => [{ display_name: "Sin punto" }, madrid, sevilla] });
  await connected(page);
  const search = page.getByRole("combobox", { name: "Buscar una dirección o un lugar" });
  const active = () => search.evaluate((s) => s.getAttribute("aria-activedescendant") && document.getElementById(s.getAttribute("aria-activedescendant")).innerText);

  await search.fill("Sevilla");
  await page.clock.runFor(420);
  await page.getByRole("option", { name: /^Sevilla/ }).waitFor();
  assert.equal(await search.getAttribute("aria-expanded"), "true");
  await search.press("Escape");
  assert.equal(await page.getByRole("option").count(), 0);
  assert.equal(await search.getAttribute("aria-expanded"), "false");
  assert.equal(await search.inputValue(), "Sevilla", "Escape closes the list and keeps the text");

  await search.fill("Madrid");
  await page.clock.runFor(420);
  await page.getByRole("option", { name: /^Madrid/ }).waitFor();
  assert.deepEqual(await page.locator(OPTION).allInnerTexts(), [madrid.display_name, sevilla.display_name], "a result without a point is left out");
  await search.press("ArrowDown");
  await search.press("ArrowDown");
  await search.press("ArrowUp");
  assert.equal(await active(), madrid.display_name);
  assert.equal(await page.getByRole("option", { name: /^Madrid/ }).getAttribute("aria-selected"), "true");
  const from = (await app.records("locations", 0, 0)).length;
  await search.press("Enter");
  const got = await deviceReceives(app, from, () => true);
  assert.deepEqual([got.lat, got.lon], [40.4167754, -3.7037902], "the result's point, not a preset");
  assert.equal(await search.inputValue(), "");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("search: the results of an older text go as soon as the text changes, and a busy sign shows", async () => {
  const { app, browser } = shared;
  const page = await openPage(browser, app, { clock: true });
  await page.locator("#search").fill("Puerta");
  await page.clock.runFor(420);
  await page.locator(OPTION).first().waitFor();
  await page.locator("#search").fill("Puerta del");
  assert.equal(await page.locator(OPTION).count(), 0, "nothing old left to click");
  assert.equal(await page.locator("#results").getAttribute("aria-busy"), "true");
  assert.equal(await page.locator("#results li.busy").innerText(), "Buscando…");
  await page.clock.runFor(420);
  await page.locator(OPTION).first().waitFor();
  assert.equal(await page.locator("#results").getAttribute("aria-busy"), "false");
  await page.context().close();
});
