// Pictures of every state of the page at a desktop and a phone size, to look at by eye after a
// change of its looks (not a test):
//
//   MORVANE_BIN_DIR=$PWD/build/asan/bin node tests/web/screenshots.mjs <outdir> [state…]
//
// Each picture is <state>-<width>x<height>.png; naming states takes only those.

import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import { App, CONNECT_LIMIT, UI_LIMIT, connected, dialogShown, launchBrowser, mapReady, openPage } from "./harness.mjs";

const SIZES = [{ width: 1280, height: 800 }, { width: 390, height: 844 }];
const [outdir, ...only] = process.argv.slice(2);
if (!outdir) {
  console.error("uso: node tests/web/screenshots.mjs <carpeta>");
  process.exit(2);
}

const waitFor = (page, fn, arg, timeout = CONNECT_LIMIT) => page.waitForFunction(fn, arg, { timeout });
const stepIs = (page, step) => waitFor(page, (s) => morvane.page.state.setup?.step === s, step);

// A tutorial at its step `dot` (counted from 0) `ms` into it, held there by the page's paused
// clock once its slides (which run on the browser's own time) have ended.
async function tutorialAt(page, dot, ms) {
  await page.locator("#dialog .qzp-dot").nth(dot).click();
  await page.clock.runFor(ms);
  await page.evaluate(() => Promise.all([...document.querySelectorAll("#dialog .qzp-view, #dialog .qzp-scroll")]
    .flatMap((e) => e.getAnimations()).map((a) => a.finished)));
}

// Each state: the simulated iPhone it needs, page options, and how to reach it once the page is open.
const STATES = [
  { name: "not-connected", device: { plugged: false }, reach: async (page) => {
    await dialogShown(page, "onboard");
    await page.getByRole("button", { name: "Explorar el mapa" }).click();
    await mapReady(page);
  } },
  { name: "connected", reach: async (page) => {
    await Promise.all([connected(page), mapReady(page)]);
    await page.evaluate(() => morvane.sendLocation([-3.7038, 40.4168]));
    await page.locator(".device").waitFor();
  } },
  { name: "onboarding-trust", device: { trust: "untrusted" }, reach: (page) => stepIs(page, "trust") },
  { name: "tutorial-trust", device: { trust: "untrusted" }, options: { clock: true }, reach: async (page) => {
    await stepIs(page, "trust");
    await page.getByRole("button", { name: "Ver cómo" }).click();
    await tutorialAt(page, 1, 1600);  // the finger on «Confiar»
  } },
  { name: "tutorial-devmode", device: { developer_mode: false }, options: { clock: true }, reach: async (page) => {
    await dialogShown(page, "tutorial");
    await tutorialAt(page, 2, 2400);  // scrolled, the finger on the Developer Mode row
  } },
  { name: "onboarding-devmode", device: { developer_mode: false }, reach: async (page) => {
    await dialogShown(page, "tutorial");
    await page.keyboard.press("Escape");
    await dialogShown(page, "onboard");
  } },
  { name: "onboarding-finishing", device: { tunnel_fault: "refuse" }, reach: (page) =>
    waitFor(page, () => morvane.page.dialog?.kind === "onboard" && !morvane.page.state.setup && morvane.page.state.error) },
  { name: "onboarding-unsupported", device: { product_version: "16.7" }, reach: (page) => stepIs(page, "unsupported") },
  { name: "settings", reach: async (page) => {
    await connected(page);
    await page.getByRole("button", { name: "Ajustes" }).click();
    await page.getByRole("button", { name: "Desconectar" }).waitFor();
  } },
  { name: "route", reach: async (page) => {
    await Promise.all([connected(page), mapReady(page)]);
    await page.evaluate(() => morvane.page.map.jumpTo({ center: [-3.7038, 40.4168], zoom: 15 }));
    await page.getByRole("tab", { name: "Ruta" }).click();
    await page.getByRole("button", { name: "Trazar" }).click();
    const { width, height } = page.viewportSize();
    // Points on the map above a phone's bottom sheet, right of a desktop's panel.
    for (const [x, y] of [[0.45, 0.12], [0.8, 0.2], [0.75, 0.3]]) await page.mouse.click(width * x, height * y);
    await page.getByRole("button", { name: "Trazando…" }).click();
  } },
  { name: "walk", reach: async (page) => {
    await Promise.all([connected(page), mapReady(page)]);
    await page.evaluate(() => morvane.sendLocation([-3.7038, 40.4168]));
    await page.locator(".device").waitFor();
    // The joystick held up and to the right, the marker pointing that way.
    const pad = await page.locator("#joystick").boundingBox();
    const r = pad.width / 2;
    await page.mouse.move(pad.x + r, pad.y + r);
    await page.mouse.down();
    await page.mouse.move(pad.x + r * 1.6, pad.y + r * 0.4, { steps: 5 });
    await page.locator(".device.walking").waitFor({ timeout: UI_LIMIT });
  } },
  { name: "streets", reach: async (page) => {
    // A stand-in routing service whose streets go round a block: north, east, south, east.
    await page.route("https://calles.test/**", (route) => {
      const [[lon1, lat1], [lon2, lat2]] = new URL(route.request().url()).pathname.split("/").pop().split(";").map((p) => p.split(",").map(Number));
      const path = [[lon1, lat1], [lon1, lat1 + 0.002], [(lon1 + lon2) / 2, lat1 + 0.002], [(lon1 + lon2) / 2, lat2], [lon2, lat2]];
      route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ code: "Ok", routes: [{ geometry: { type: "LineString", coordinates: path } }] }) });
    });
    await page.evaluate(() => localStorage.setItem("morvane_routing_url", "https://calles.test/{modo}"));
    await Promise.all([connected(page), mapReady(page)]);
    await page.evaluate(() => morvane.page.map.jumpTo({ center: [-3.7038, 40.4168], zoom: 15 }));
    await page.getByRole("tab", { name: "Ruta" }).click();
    await page.getByRole("switch", { name: "Seguir calles" }).check();
    await page.getByRole("button", { name: "Trazar" }).click();
    const { width, height } = page.viewportSize();
    for (const [x, y] of [[0.45, 0.3], [0.8, 0.3]]) await page.mouse.click(width * x, height * y);
    await page.getByRole("button", { name: "Trazando…" }).click();
    await waitFor(page, () => morvane.page.streetPath !== null);
  } },
  { name: "search", reach: async (page) => {
    await connected(page);
    await page.locator("#search").fill("Madrid");
    await page.locator("#results li").first().waitFor({ timeout: UI_LIMIT });
  } },
  { name: "toast", options: { clock: true }, reach: async (page) => {
    await connected(page);
    await page.evaluate(() => morvane.sendLocation([-3.7038, 40.4168]));
    await page.locator("#toast:not([hidden])").waitFor();
  } },
  { name: "offline", options: { offline: true }, reach: async (page) => {
    await connected(page);
    await page.locator(".map-note:not([hidden])").waitFor({ timeout: UI_LIMIT });
  } },
];

await mkdir(outdir, { recursive: true });
const browser = await launchBrowser();
try {
  for (const state of STATES.filter((s) => !only.length || only.includes(s.name))) {
    const app = await App.start({ device: state.device || {} });
    try {
      for (const viewport of SIZES) {
        const page = await openPage(browser, app, { viewport, ...state.options });
        await state.reach(page);
        // The route and device marker stand still before the picture (a paused clock holds the map).
        if (!state.options?.clock) await page.evaluate(() => new Promise((done) => {
          const map = morvane.page.map;
          if (!map) return done();
          map.once("idle", done);
          map.triggerRepaint();
        }));
        await page.screenshot({ path: join(outdir, `${state.name}-${viewport.width}x${viewport.height}.png`) });
        console.log(state.name, viewport.width + "x" + viewport.height);
        await page.context().close();
      }
    } finally {
      await app.stop();
    }
  }
} finally {
  await browser.close();
}
