// Walking the device by hand: held keys on the map and the joystick move it the way they point,
// letting go or leaving the page stops it, and the marker shows the heading meanwhile.

import assert from "node:assert/strict";
import { test } from "node:test";
import { connected, deviceReceives, mapReady, openPage, toastShown, UI_LIMIT, useAppAndBrowser } from "./harness.mjs";
import { headingTo, metres, turnBetween } from "./geo.mjs";

const shared = useAppAndBrowser();
const MADRID = [-3.7038, 40.4168];

const at = (record) => [record.lon, record.lat];
const lastPoint = async (app) => at((await app.records("locations", 0, 0)).at(-1));
const walkingIs = (page, on) => page.waitForFunction((w) => !!morvane.page.state.walking === w, on, { timeout: UI_LIMIT });

// A connected page with the device standing in Madrid and the walking speed at 120 km/h; the
// bodies of the walk requests it sends, in order.
async function readyToWalk() {
  const { app, browser } = shared;
  const page = await openPage(browser, app);
  await Promise.all([mapReady(page), connected(page)]);
  await page.evaluate((p) => morvane.sendLocation(p), MADRID);
  await page.waitForFunction(() => morvane.page.state.location && !morvane.page.state.walking);
  await page.locator("#speed").evaluate((slider) => {
    slider.value = "120";
    slider.dispatchEvent(new Event("input"));
  });
  page.walks = [];
  page.on("request", (r) => { if (new URL(r.url()).pathname === "/api/walk") page.walks.push(r.postDataJSON()); });
  return page;
}

test("held keys walk the way they point, one request per direction, and letting go stops where it is", async () => {
  const { app } = shared;
  const page = await readyToWalk();
  await page.locator("#map canvas").focus();
  const centre = await page.evaluate(() => morvane.page.map.getCenter().toArray());
  for (const [keys, heading] of [[["ArrowUp"], 0], [["ArrowRight"], 90], [["KeyS", "KeyA"], 225], [["ArrowUp", "ArrowRight"], 45]]) {
    const asked = page.walks.length;
    for (const key of keys) await page.keyboard.down(key);
    await page.keyboard.down(keys[0]);  // the keyboard's own repeat asks for nothing new
    // The way it goes once the program has the last heading (the first key of a pair leads for a moment).
    await page.waitForFunction((h) => morvane.page.state.walking && morvane.page.state.heading === h, heading, { timeout: UI_LIMIT });
    const since = (await app.records("locations", 0, 0)).length;
    const under = await deviceReceives(app, since, () => true);
    const far = await deviceReceives(app, since, (r) => metres(at(under), at(r)) > 40);
    assert.ok(turnBetween(headingTo(at(under), at(far)), heading) < 15, `${keys}: went ${headingTo(at(under), at(far))}°`);
    const bodies = page.walks.slice(asked);
    assert.equal(bodies.length, keys.length, `${keys}: ${JSON.stringify(bodies)}`);
    assert.deepEqual(bodies.at(-1), { heading, speed_kmh: 120 }, keys.join("+"));
    await page.evaluate(() => { window.toastLog = []; });
    for (const key of keys) await page.keyboard.up(key);
    await walkingIs(page, false);
    await toastShown(page, "Paseo parado");
  }
  assert.deepEqual(await page.evaluate(() => morvane.page.map.getCenter().toArray()), centre, "the keys walked, the map stayed");
  // Stopped: the next point the device gets (the program's reminder) is where it stopped.
  const records = await app.records("locations", 0, 0);
  const next = (await app.records("locations", records.length + 1)).at(-1);
  assert.ok(metres(at(records.at(-1)), at(next)) < 3, `moved on to ${JSON.stringify(next)}`);
  await page.context().close();
});

test("walking is announced once, the marker points the way, and leaving the map or the page stops it", async () => {
  const { app, browser } = shared;
  const page = await readyToWalk();
  await page.locator("#map canvas").focus();
  await page.keyboard.down("ArrowRight");
  await walkingIs(page, true);
  await toastShown(page, "Caminando hacia el este");
  assert.equal(await page.locator(".device.walking").count(), 1);
  assert.equal(await page.locator(".device .heading").evaluate((e) => getComputedStyle(e).getPropertyValue("--heading").trim()), "90deg");
  await page.evaluate(() => morvane.page.map.setBearing(30));  // the marker keeps pointing east on a turned map
  assert.equal(await page.locator(".device .heading").evaluate((e) => getComputedStyle(e).getPropertyValue("--heading").trim()), "60deg");
  await page.evaluate(() => morvane.page.map.setBearing(0));

  await page.getByRole("tab", { name: "Ubicación" }).focus();
  await walkingIs(page, false);
  assert.equal(await page.locator(".device.walking").count(), 0);
  await page.keyboard.up("ArrowRight");
  assert.equal(page.walks.length, 1);
  assert.deepEqual((await page.evaluate(() => window.toastLog)).map((t) => t.text).filter((t) => /Caminando|Paseo/.test(t)),
    ["Caminando hacia el este", "Paseo parado"]);

  // The page goes away mid-walk: another page sees the walk end.
  const watcher = await openPage(browser, app);
  await connected(watcher);
  await page.locator("#map canvas").focus();
  await page.keyboard.down("ArrowUp");
  await walkingIs(watcher, true);
  await page.goto("about:blank");
  await walkingIs(watcher, false);
  await page.context().close();
  await watcher.context().close();
});

test("the joystick walks where it is dragged, as fast as it is pulled, and stops when let go", async () => {
  const { app } = shared;
  const page = await readyToWalk();
  const pad = await page.locator("#joystick").boundingBox();
  const radius = pad.width / 2, x = pad.x + radius, y = pad.y + radius;
  let stoppedAt = await lastPoint(app);
  const from = (await app.records("locations", 0, 0)).length;

  await page.mouse.move(x, y);
  await page.mouse.down();
  const started = Date.now();
  await page.mouse.move(x + radius * 0.9, y, { steps: 20 });
  const dragTime = Date.now() - started;
  const far = await deviceReceives(app, from, (r) => metres(stoppedAt, at(r)) > 30);
  assert.ok(turnBetween(headingTo(stoppedAt, at(far)), 90) < 15, `went ${headingTo(stoppedAt, at(far))}°`);
  // Held back to one request a quarter second, and none in the dead zone at the centre.
  assert.ok(page.walks.length >= 1 && page.walks.length <= 2 + dragTime / 250, `${page.walks.length} requests in ${dragTime} ms`);
  assert.ok(page.walks.every((w) => turnBetween(w.heading, 90) < 2 && w.speed_kmh >= 120 * 0.15), JSON.stringify(page.walks));
  await page.waitForFunction(() => morvane.page.state.walking);
  assert.ok(Math.abs(page.walks.at(-1).speed_kmh - 108) <= 12, JSON.stringify(page.walks.at(-1)));

  await page.mouse.up();
  await walkingIs(page, false);
  assert.equal(await page.locator("#joystickKnob").evaluate((k) => k.style.transform), "", "back at the centre");
  stoppedAt = await lastPoint(app);
  const after = (await app.records("locations", 0, 0)).length;
  // Dragged up on a map turned a quarter to the east, the phone heads east too.
  await page.evaluate(() => morvane.page.map.setBearing(90));
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x, y - radius, { steps: 4 });
  const next = await deviceReceives(app, after, (r) => metres(stoppedAt, at(r)) > 30);
  assert.ok(turnBetween(headingTo(stoppedAt, at(next)), 90) < 15, `went ${headingTo(stoppedAt, at(next))}°`);
  await page.mouse.up();
  await walkingIs(page, false);
  await page.context().close();
});

test("the joystick is there only while the device takes orders, and tells how to walk by keyboard", async () => {
  const { app } = shared;
  const page = await readyToWalk();
  const pad = page.getByRole("group", { name: "Joystick" });
  assert.equal(await pad.isVisible(), true);
  assert.match(await pad.getAttribute("aria-describedby").then((id) => page.locator("#" + id).textContent()), /flechas sobre el mapa/);
  await app.change({ plugged: false });
  await page.waitForFunction(() => !morvane.page.state.connected, null, { timeout: UI_LIMIT * 3 });
  assert.equal(await pad.isVisible(), false);
  await app.change({ plugged: true });
  await connected(page);
  assert.equal(await pad.isVisible(), true);
  await page.context().close();
});
