// The program gone under the page: the page says so at once and in Spanish, keeps the last State
// only as last known, turns every failed call into the user's text, and is current again by itself
// once the program is back on its port.

import assert from "node:assert/strict";
import { test } from "node:test";
import { App, CONNECT_LIMIT, connected, makeHome, openPage, textOf, toastShown, UI_LIMIT, useBrowser } from "./harness.mjs";

const shared = useBrowser();

const NOT_ANSWERING = "Morvane no responde. Comprueba que sigue abierto.";
const goneShown = (page) => page.waitForFunction(() => document.getElementById("statusText").textContent === "Morvane no responde", null, { timeout: UI_LIMIT });

test("killed under the page: shown at once, actions say so in Spanish, and the page recovers by itself", async (t) => {
  const home = await makeHome();
  const first = await App.start({ home });
  // The page's clock holds the stream's retries until the test lets them run.
  const page = await openPage(shared.browser, first, { clock: true });
  await connected(page);
  await page.getByRole("button", { name: /Londres/ }).click();
  await page.waitForFunction(() => morvane.page.state.location && morvane.page.state.location[0] === 51.5033, null, { timeout: UI_LIMIT });

  const killedAt = Date.now();
  first.child.kill("SIGKILL");
  await goneShown(page);
  t.diagnostic(`"Morvane no responde" shown ${Date.now() - killedAt} ms after SIGKILL`);
  assert.equal((await first.stop()).signal, "SIGKILL");
  assert.equal(await page.locator("#dot").getAttribute("class"), "dot gone");
  assert.equal(await page.getByRole("button", { name: "Reintentar" }).isVisible(), true);
  assert.equal(await textOf(page, "#where"), "51.50330, -0.11960", "the last position stays, as last known");
  for (const id of ["#go", "#clear", "#play", "#stop"]) assert.equal(await page.locator(id).isDisabled(), true, id);

  // A call that cannot reach the program says so, never the browser's own words.
  await page.getByRole("button", { name: /París/ }).click();
  await toastShown(page, NOT_ANSWERING);
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.locator("#dialog .setting").nth(1).waitFor();
  assert.match(await page.locator("#dialog .setting").nth(1).innerText(), /^iPhone\nMorvane no responde$/);
  assert.equal(await page.getByRole("button", { name: "Desconectar" }).count(), 0, "nothing to disconnect from");
  await page.getByRole("button", { name: "Cerrar Morvane" }).click();
  await page.waitForFunction((t) => window.toastLog.filter((x) => x.text === t && x.error).length === 2, NOT_ANSWERING, { timeout: UI_LIMIT });
  assert.equal(await page.locator("#dialog").count(), 1, "the page stays");
  await page.keyboard.press("Escape");
  assert.equal((await page.evaluate(() => window.toastLog)).some((x) => /fetch/i.test(x.text)), false);

  // "Reintentar", from the keyboard, asks for the stream now, before the pause is over.
  const asked = page.waitForRequest((r) => r.url().endsWith("/events"), { timeout: UI_LIMIT });
  await page.locator("#statusAction").focus();
  await page.keyboard.press("Enter");
  await asked;
  await goneShown(page);

  const second = await App.start({ home, port: first.port, device: { name: "iPhone de vuelta" } });
  await page.clock.runFor(1500);
  await page.waitForFunction(() => morvane.page.state.connected && morvane.page.state.device.name === "iPhone de vuelta", null, { timeout: CONNECT_LIMIT });
  assert.equal(await textOf(page, "#statusText"), "iPhone de vuelta");
  assert.equal(await page.locator("#dot").getAttribute("class"), "dot on");
  assert.equal(await page.locator("#statusAction").isHidden(), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
  assert.equal((await second.stop()).code, 0);
  await home.remove();
});

test("a broken stream of a program that still answers is a break, not its end", async () => {
  const app = await App.start();
  const page = await openPage(shared.browser, app);
  await connected(page);
  await page.addInitScript(() => document.addEventListener("DOMContentLoaded", () => {
    const row = document.getElementById("statusText");
    window.statusLog = [];
    new MutationObserver(() => window.statusLog.push(row.textContent)).observe(row, { childList: true, characterData: true, subtree: true });
  }));
  let streams = 0;
  await page.route("**/events", (route) => (++streams === 1 ? route.abort("connectionreset") : route.continue()));
  await page.reload();
  await connected(page);
  assert.equal(streams, 2, "the page opened the stream again after its pause");
  assert.deepEqual(await page.evaluate(() => window.statusLog), ["iPhone simulado"]);
  await page.context().close();
  assert.equal((await app.stop()).code, 0);
});
