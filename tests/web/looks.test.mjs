// How the page looks where it used to go wrong: glyphs left to the system's fonts, drawing mode
// outliving its pane, toasts over the phone's bottom sheet, the map without internet, and the
// tutorial dialog on a phone.

import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { after, before, test } from "node:test";
import { App, UI_LIMIT, connected, dialogShown, mapReady, openPage, sourceFile, useBrowser } from "./harness.mjs";

// Developer Mode off: the onboarding opens its tutorial by itself. The app is stopped before the
// browser's after-hook ends whatever is left.
let app;
before(async () => { app = await App.start({ device: { developer_mode: false } }); });
after(async () => { assert.equal((await app.stop()).code, 0); });
const shared = useBrowser();

const PHONE = { width: 390, height: 844 };
// Emoji, pictographs and the symbol blocks fonts often lack, the variation selector that asks for
// an emoji, and the fullwidth forms ("＋").
const GLYPH = /[\u{1F000}-\u{1FAFF}\u{2300}-\u{23FF}\u{2600}-\u{27BF}\u{2B00}-\u{2BFF}\u{FE0F}\u{FF01}-\u{FF60}]/gu;

const box = (page, selector) => page.locator(selector).boundingBox();
const mapIdle = (page) => page.evaluate(() => new Promise((done) => {
  morvane.page.map.once("idle", done);
  morvane.page.map.triggerRepaint();
}));

test("the tutorial dialog on a phone: its words and closing button in view, every row label whole, nothing under the island", async () => {
  // On the paused clock each step is where the test puts it, however busy the machine.
  const page = await openPage(shared.browser, app, { viewport: PHONE, clock: true });
  await dialogShown(page, "tutorial");
  for (const selector of ["#dialog .lead", "#dialog .btn.primary"]) {
    const { y, height } = await box(page, selector);
    assert.ok(y >= 0 && y + height <= PHONE.height, `${selector} in view: ${y}+${height}`);
  }
  const button = page.getByRole("button", { name: "Ya lo he activado" });
  assert.equal(await button.evaluate((b) => { const r = b.getBoundingClientRect(); return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2) === b; }), true,
    "nothing covers the closing button");

  // The settings list, then the privacy list with the tapped Developer Mode row, each scrolled.
  for (const [dot, screen] of [[1, "settings"], [2, "privacy"]]) {
    const view = `#dialog [data-screen=${screen}]`;
    await page.locator("#dialog .qzp-dot").nth(dot).click();
    await page.clock.runFor(2400);  // scrolled, and the tap pressed
    await page.locator(`${view} .qzp-hl`).waitFor({ timeout: UI_LIMIT });
    await page.locator(`${view} .qzp-scroll`).evaluate((list) => Promise.all(list.getAnimations().map((a) => a.finished)));
    const cut = await page.locator(`${view} .qzp-lbl`).evaluateAll((labels) =>
      labels.filter((l) => l.scrollWidth > l.clientWidth).map((l) => l.textContent));
    assert.deepEqual(cut, [], `${screen}: labels cut`);
    const underIsland = await page.evaluate(() => {
      const island = document.querySelector("#dialog .qzp-island").getBoundingClientRect();
      const screen = document.querySelector("#dialog .qzp-screen").getBoundingClientRect();
      return !!document.elementFromPoint(screen.left + 24, island.bottom - 2)?.closest(".qzp-row");
    });
    assert.equal(underIsland, false, `${screen}: a row beside the island`);
    if (screen === "settings") {
      const [icon, row] = await page.evaluate((v) => {
        const cartera = [...document.querySelectorAll(`${v} .qzp-row`)].find((r) => r.textContent.includes("Cartera"));
        return [getComputedStyle(cartera.querySelector(".qzp-ic")).backgroundColor, getComputedStyle(cartera.parentElement).backgroundColor];
      }, view);
      assert.notEqual(icon, row, "the Cartera icon stands out from its row");
    }
  }
  await page.context().close();
});

test("drawing ends when the user leaves the Ruta pane; a double-click while drawing is one point and no zoom", async () => {
  const page = await openPage(shared.browser, app);
  await dialogShown(page, "tutorial");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Explorar el mapa" }).click();
  await mapReady(page);
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.getByRole("button", { name: "Trazar" }).click();
  const zoom = await page.evaluate(() => morvane.page.map.getZoom());
  await page.mouse.dblclick(800, 400);
  await mapIdle(page);
  assert.equal(await page.locator("#count").textContent(), "1 punto");
  assert.equal(await page.evaluate(() => morvane.page.map.getZoom()), zoom);

  await page.getByRole("tab", { name: "Ubicación" }).click();
  assert.equal(await page.locator("#draw").textContent(), "Trazar");
  assert.equal(await page.locator("#map.drawing").count(), 0, "no crosshair");
  await page.mouse.click(900, 500);
  assert.equal(await page.locator("#count").textContent(), "1 punto", "a click on the Ubicación map is no route point");
  assert.equal(await page.locator(".maplibregl-popup").count(), 1, "it chooses a point instead");
  assert.equal(await page.evaluate(() => morvane.page.map.doubleClickZoom.isEnabled()), true);
  await page.context().close();
});

test("on a phone a toast takes the width it needs, above the bottom sheet", async () => {
  const page = await openPage(shared.browser, app, { viewport: PHONE, clock: true });
  await dialogShown(page, "tutorial");
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Explorar el mapa" }).click();
  await page.getByRole("tab", { name: "Guardados" }).click();
  await page.getByRole("button", { name: "Guardar", exact: true }).click();
  await page.locator("#toast:not([hidden])").waitFor();
  // The tallest pane under it; on the paused clock the toast stays.
  await page.getByRole("tab", { name: "Ubicación" }).click();
  const toast = await box(page, "#toast"), panel = await box(page, "#panel");
  assert.ok(toast.y + toast.height <= panel.y, `toast ${JSON.stringify(toast)} above the sheet ${JSON.stringify(panel)}`);
  assert.ok(toast.x >= 8 && toast.x + toast.width <= PHONE.width - 8, "inside the screen");
  assert.ok(toast.height < 50, `"Elige antes un punto en el mapa" on one line: ${toast.height} px`);
  await page.context().close();
});

test("without tiles the map says so once, stops asking for them, and the note goes when tiles come back", async () => {
  const page = await openPage(shared.browser, app, { offline: true });
  // The page's clock stands still (its timers still run): however slow the moves below, the time
  // after which a move tries the tiles again never comes.
  await page.clock.setFixedTime(Date.now());
  const consoleErrors = [];
  page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
  await mapReady(page);
  await page.locator(".map-note:not([hidden])").waitFor({ timeout: UI_LIMIT });
  assert.equal(await page.locator(".map-note").textContent(), "El mapa necesita conexión a internet. Lo demás funciona.");
  await mapIdle(page);
  const [requests, errors] = [page.tileRequests, consoleErrors.length];
  for (const center of [[-3.7, 40.4], [2.35, 48.86], [139.7, 35.66]]) {
    await page.evaluate((c) => morvane.page.map.jumpTo({ center: c, zoom: 9 }), center);
    await mapIdle(page);
  }
  assert.equal(page.tileRequests, requests, "moving the map asks for no tiles");
  assert.equal(consoleErrors.length, errors, consoleErrors.slice(errors).join("\n"));
  assert.equal(await page.locator(".map-note").count(), 1);
  assert.deepEqual(page.errors, []);

  // Back online: the tiles answer, the browser says so, the note goes.
  const tile = await readFile(sourceFile("tests/web/fixtures/dark-tile.png"));
  await page.context().route((url) => url.pathname.includes("/MapServer/tile/"), (route) =>
    route.fulfill({ status: 200, contentType: "image/png", body: tile }));
  await page.evaluate(() => window.dispatchEvent(new Event("online")));
  await page.locator(".map-note").waitFor({ state: "hidden", timeout: UI_LIMIT });
  await page.context().close();
});

test("no emoji or fullwidth glyph in any state of the page, and every icon drawn as an svg", async () => {
  const page = await openPage(shared.browser, app, { clock: true });
  const look = async (state) => {
    const text = await page.evaluate(() => document.body.textContent + [...document.querySelectorAll("[aria-label],[title],[placeholder]")]
      .map((e) => [e.getAttribute("aria-label"), e.title, e.placeholder].join(" ")).join(" "));
    assert.equal(text.match(GLYPH), null, state);
    const notDrawn = await page.evaluate(() => [...document.querySelectorAll("[data-icon], .chip .sym, #dialog .x, #dialog .big, .steps li.done .num")]
      .filter((e) => e.children.length !== 1 || e.firstElementChild.tagName !== "svg" || e.firstElementChild.getAttribute("aria-hidden") !== "true")
      .map((e) => e.outerHTML));
    assert.deepEqual(notDrawn, [], state);
  };

  await dialogShown(page, "tutorial");
  for (let dot = 0; dot < 8; dot++) {
    await page.locator("#dialog .qzp-dot").nth(dot).click();
    await look(`tutorial step ${dot + 1}`);
  }
  await page.keyboard.press("Escape");
  await look("onboarding");
  await page.getByRole("button", { name: "Explorar el mapa" }).click();
  await look("page");
  assert.deepEqual(await page.evaluate(() => ["gear", "bmAdd"].map((id) => document.getElementById(id).getAttribute("aria-label"))),
    ["Ajustes", "Guardar"], "the icon-only buttons keep their names");
  await page.getByRole("button", { name: "Ajustes" }).click();
  await dialogShown(page, "settings");
  await look("settings, not connected");
  await page.keyboard.press("Escape");
  await dialogShown(page, null);

  await app.change({ developer_mode: true });
  await connected(page);
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.getByRole("button", { name: "Desconectar" }).waitFor();
  await look("settings, connected");
  await page.context().close();
});
