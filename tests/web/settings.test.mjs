// The settings sheet (start at login through a fake systemctl, disconnecting, the version,
// quitting), a device whose name is markup, and a page that outlives a restart of the program.

import assert from "node:assert/strict";
import { test } from "node:test";
import { App, CONNECT_LIMIT, connected, expectNoSeriousA11yIssues, makeHome, openPage, textOf, toastShown, UI_LIMIT, useBrowser } from "./harness.mjs";

const shared = useBrowser();

const dialogKind = (page) => page.evaluate(() => (morvane.page.dialog ? morvane.page.dialog.kind : null));

test("settings: the version, disconnecting, and quitting ends the program with status 0", async () => {
  const app = await App.start();
  const page = await openPage(shared.browser, app);
  await connected(page);
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.locator("#dialog .setting").first().waitFor();
  const rows = await page.locator("#dialog .setting").allInnerTexts();
  assert.match(rows[0], /^Arrancar al iniciar sesión\nSiempre listo, sin tener que abrirlo\.$/);
  assert.match(rows[1], /^iPhone\niPhone simulado · cable · iOS 17\.\d/);
  assert.match(rows[2], /^Servicio de rutas\n/);
  assert.match(rows[3], /^Ayuda\nVersión 1\.0\.0$/);
  assert.equal(await page.locator("#dialog input[type=checkbox]").isChecked(), false);
  assert.equal(await page.getByRole("button", { name: "Hablar con soporte" }).count(), 0, "no support address in this build");

  await page.getByRole("button", { name: "Desconectar" }).click();
  await page.waitForFunction(() => !morvane.page.state.connected && morvane.page.dialog === null, null, { timeout: UI_LIMIT });
  assert.equal(await page.evaluate(() => morvane.page.onboardDismissed), true);

  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.getByRole("button", { name: "Cerrar Morvane" }).click();
  await page.getByText("Morvane está cerrado. Puedes cerrar esta pestaña.").waitFor();
  assert.equal(await page.evaluate(() => document.body.children.length), 1, "the page is that one line");
  assert.deepEqual(await app.exited, { code: 0, signal: null });
  await page.context().close();
  await app.stop();
});

test("start at login: the checkbox asks systemctl, tells the user, and the program hands over", async () => {
  const app = await App.start();
  const page = await openPage(shared.browser, app);
  await page.getByRole("button", { name: "Ajustes" }).click();
  const box = page.locator("#dialog input[type=checkbox]");
  await box.check();
  await toastShown(page, "Listo: Morvane arrancará al iniciar sesión");
  assert.match((await app.home.calls()).join("\n"), /^systemctl --user .*enable/m);
  // The copy started at login takes over: this one ends by itself.
  assert.equal((await app.exited).code, 0);
  await page.context().close();
  await app.stop();
});

test("a device named as markup shows as text everywhere and runs nothing", async () => {
  const name = "<img src=x onerror=alert(1)>";
  const app = await App.start({ device: { name } });
  const page = await openPage(shared.browser, app);
  await page.evaluate(() => localStorage.setItem("gh_bm", JSON.stringify([{ lat: 1, lon: 2, name: '<b onclick="x()">casa</b>' }])));
  await page.reload();
  await connected(page);
  await toastShown(page, "Conectado a " + name);
  assert.equal(await textOf(page, "#statusText"), name);
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.locator("#dialog .setting").nth(1).waitFor();
  assert.match(await page.locator("#dialog .setting").nth(1).innerText(), new RegExp("^iPhone\\n" + name.replace(/[()]/g, "\\$&") + " · cable"));
  assert.equal(await page.locator("#bookmarks .name").innerText(), '<b onclick="x()">casa</b>');
  assert.equal(await page.locator("img[src=x], #bookmarks b").count(), 0);
  assert.deepEqual(page.errors, [], "no alert, no script error");
  await page.context().close();
  assert.equal((await app.stop()).code, 0);
});

test("a restart of the program: the page says it stopped, keeps the last State as last known, then shows the new one", async () => {
  const home = await makeHome();
  const first = await App.start({ home });
  const page = await openPage(shared.browser, first);
  await connected(page);
  await page.getByRole("button", { name: /Londres/ }).click();
  await page.waitForFunction(() => morvane.page.state.location && morvane.page.state.location[0] === 51.5033, null, { timeout: UI_LIMIT });
  assert.equal((await first.stop()).code, 0);

  // The stream is broken and the program does not answer: the row says so, the position stays.
  await page.waitForFunction(() => document.getElementById("statusText").textContent === "Morvane no responde", null, { timeout: UI_LIMIT });
  assert.equal(await textOf(page, "#where"), "51.50330, -0.11960");
  assert.equal(await page.locator("#clear").isDisabled(), true, "nothing acts on a gone program");

  const second = await App.start({ home, port: first.port, device: { name: "iPhone de vuelta" } });
  await page.waitForFunction(() => morvane.page.state.connected && morvane.page.state.device.name === "iPhone de vuelta", null, { timeout: CONNECT_LIMIT });
  assert.equal(await textOf(page, "#statusText"), "iPhone de vuelta");
  // The session is published first, the saved point once the device has taken it back.
  await page.waitForFunction(() => morvane.page.state.location && morvane.page.state.location[0] === 51.5033, null, { timeout: UI_LIMIT });
  assert.equal(await textOf(page, "#where"), "51.50330, -0.11960", "the saved point came back with the program");
  await page.context().close();
  assert.equal((await second.stop()).code, 0);
  await home.remove();
});

test("support report: copied to the clipboard, or shown selected where the browser refuses it", async () => {
  const app = await App.start();
  const page = await openPage(shared.browser, app);
  await connected(page);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: app.url });
  const udid = await page.evaluate(() => morvane.page.state.device.udid);
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.getByRole("button", { name: "Copiar informe" }).click();
  await toastShown(page, "Informe copiado. Pégalo en tu mensaje a soporte.", CONNECT_LIMIT);
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^Informe de diagnóstico de Morvane\n/);
  assert.match(copied, /iPhone simulado/);
  assert.ok(!copied.includes(udid), "the full UDID stays out of the report");

  // A browser that refuses the clipboard: the text is in a box, selected, with the focus on it.
  await page.evaluate(() => {
    const refuse = () => Promise.reject(new DOMException("denied", "NotAllowedError"));
    navigator.clipboard.write = refuse;
    navigator.clipboard.writeText = refuse;
  });
  await page.getByRole("button", { name: "Copiar informe" }).click();
  const box = page.getByRole("textbox", { name: "Informe para soporte" });
  await box.waitFor({ timeout: CONNECT_LIMIT });
  await toastShown(page, "El navegador no deja copiar: el informe está seleccionado, cópialo con Ctrl+C.");
  assert.match(await box.inputValue(), /^Informe de diagnóstico de Morvane\n/);
  assert.deepEqual(await page.evaluate(() => {
    const t = document.activeElement;
    return [t.tagName, t.selectionStart, t.selectionEnd === t.value.length];
  }), ["TEXTAREA", 0, true]);
  await expectNoSeriousA11yIssues(page, "the settings sheet with the report shown");
  assert.deepEqual(page.errors, []);
  await page.context().close();
  assert.equal((await app.stop()).code, 0);
});
