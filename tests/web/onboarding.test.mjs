// The guided first connection, per state of the simulated iPhone: the step the page shows, its
// tutorial, the dialog for an old iOS, a connection that does not finish, and what happens once the
// user has done the step.

import assert from "node:assert/strict";
import { test } from "node:test";
import { App, CONNECT_LIMIT, mapReady, openPage, textOf, toastShown, UI_LIMIT, useBrowser } from "./harness.mjs";

const shared = useBrowser();

const dialogKind = (page) => page.evaluate(() => (morvane.page.dialog ? morvane.page.dialog.kind : null));
const waitForDialog = (page, kind, limit = CONNECT_LIMIT) =>
  page.waitForFunction((k) => morvane.page.dialog && morvane.page.dialog.kind === k, kind, { timeout: limit });
const stepMarks = (page) => page.locator("#dialog .steps li").evaluateAll((items) =>
  items.map((li) => [li.className, li.querySelector(".num svg") ? "✓" : li.querySelector(".num").textContent, li.querySelector("b").textContent, !!li.querySelector(".btn")]));
const connectedToasts = (page) => page.evaluate(() => window.toastLog.filter((t) => t.text.startsWith("Conectado a")).length);

// Starts the app with the device's settings and a page on it; stops both at the end.
async function withDevice(device, body) {
  const app = await App.start({ device });
  const page = await openPage(shared.browser, app);
  try {
    await body(app, page);
  } finally {
    await page.context().close();
    assert.equal((await app.stop()).code, 0);
  }
}

test("an untrusting iPhone shows the trust step; trusting it closes the dialog with one toast", async () => {
  await withDevice({ trust: "untrusted" }, async (app, page) => {
    await waitForDialog(page, "onboard");
    await page.waitForFunction(() => morvane.page.state.setup && morvane.page.state.setup.step === "trust", null, { timeout: CONNECT_LIMIT });
    assert.equal(await textOf(page, "#dialog h2"), "Conecta tu iPhone");
    assert.deepEqual(await stepMarks(page), [
      ["done", "✓", "Conecta el iPhone al ordenador con un cable", false],
      ["current", "2", "Desbloquéalo y pulsa «Confiar»", true],
      ["", "3", "Activa el Modo de desarrollador", false],
    ]);
    assert.match(await textOf(page, "#dialog .waiting"), /Esperando a que pulses «Confiar» en el iPhone…/);
    assert.equal(await textOf(page, "#statusText"), "Pulsa «Confiar» en el iPhone");

    // The onboarding stays through Escape and a click on the scrim.
    await page.keyboard.press("Escape");
    await page.mouse.click(5, 5);
    assert.equal(await dialogKind(page), "onboard");

    // Its tutorial opens over it and gives it back when closed.
    await page.getByRole("button", { name: "Ver cómo" }).click();
    assert.equal(await dialogKind(page), "tutorial");
    assert.equal(await textOf(page, "#dialog h2"), "Confía en este ordenador");
    assert.match(await textOf(page, "#dialog .lead"), /si este ordenador es de confianza/);
    await page.locator("#dialog .qzp-dot").nth(2).click();
    assert.match(await textOf(page, "#dialog .qzp-cap"), /Solo se hace una vez por ordenador\./);
    await page.keyboard.press("Escape");
    assert.equal(await dialogKind(page), "onboard");

    await app.change({ trust: "trusted" });
    await page.waitForFunction(() => morvane.page.dialog === null && morvane.page.state.connected, null, { timeout: CONNECT_LIMIT });
    await toastShown(page, "Conectado a iPhone simulado");

    // A later reconnection in the same page load shows no second toast.
    await page.evaluate(() => fetch("/api/disconnect", { method: "POST" }));
    await page.waitForFunction(() => !morvane.page.state.connected, null, { timeout: UI_LIMIT });
    await page.waitForFunction(() => morvane.page.state.connected, null, { timeout: CONNECT_LIMIT });
    assert.equal(await connectedToasts(page), 1);
  });
});

test("Developer Mode off shows its step and opens its tutorial once per page load", async () => {
  await withDevice({ developer_mode: false }, async (app, page) => {
    await waitForDialog(page, "tutorial");
    assert.equal(await textOf(page, "#dialog h2"), "Activa el Modo de desarrollador");
    assert.equal(await page.locator("#dialog .qzp-phone").count(), 1, "the phone plays in the dialog");
    await page.getByRole("button", { name: "Ya lo he activado" }).click();
    await waitForDialog(page, "onboard", UI_LIMIT);
    const marks = await stepMarks(page);
    assert.deepEqual(marks.map((m) => m[0]), ["done", "done", "current"]);
    assert.equal(await textOf(page, "#statusText"), "Activa el Modo de desarrollador");

    // A new State for the same step does not open the tutorial again.
    await page.evaluate(() => { window.shownState = morvane.page.state; });
    await page.getByRole("button", { name: "Reintentar ahora" }).click();
    await page.waitForFunction(() => morvane.page.state !== window.shownState, null, { timeout: CONNECT_LIMIT });
    assert.equal(await dialogKind(page), "onboard");

    await app.change({ developer_mode: true });
    await page.waitForFunction(() => morvane.page.dialog === null && morvane.page.state.connected, null, { timeout: CONNECT_LIMIT });
    await toastShown(page, "Conectado a iPhone simulado");
  });
});

test("an iPhone on iOS 16.7 gets its own dialog, which only its button closes", async () => {
  await withDevice({ product_version: "16.7" }, async (app, page) => {
    await waitForDialog(page, "onboard");
    await page.waitForFunction(() => morvane.page.state.setup && morvane.page.state.setup.step === "unsupported", null, { timeout: CONNECT_LIMIT });
    assert.equal(await textOf(page, "#dialog h2"), "Este iPhone necesita actualizarse");
    assert.equal(await textOf(page, "#dialog .lead"),
      "Tiene iOS 16.7. Morvane funciona con iOS 17 o posterior. Actualízalo en Ajustes › General › Actualización de software y vuelve a conectarlo.");
    assert.equal(await textOf(page, "#statusText"), "iOS no compatible");
    await page.keyboard.press("Escape");
    assert.equal(await dialogKind(page), "onboard");
    await page.getByRole("button", { name: "Cerrar" }).click();
    assert.equal(await dialogKind(page), null);
  });
});

test("unplugged: the connect step, map clicks that cannot send, and the cable back", async () => {
  await withDevice({ plugged: false }, async (app, page) => {
    await mapReady(page);
    await waitForDialog(page, "onboard");
    assert.equal(await textOf(page, "#statusText"), "Conecta tu iPhone");
    assert.deepEqual((await stepMarks(page)).map((m) => m.slice(0, 2)), [["current", "1"], ["", "2"], ["", "3"]]);
    await page.getByRole("button", { name: "Explorar el mapa" }).click();
    assert.equal(await dialogKind(page), null);

    await page.mouse.click(800, 400);
    assert.equal(await textOf(page, ".maplibregl-popup-content"), "Conecta el iPhone para llevarlo aquí.");
    // A preset while not connected asks for the steps again.
    await page.getByRole("button", { name: /Roma/ }).click();
    assert.equal(await dialogKind(page), "onboard");
    assert.equal((await app.records("locations", 0, 0)).length, 0);

    await app.change({ plugged: true });
    await page.waitForFunction(() => morvane.page.dialog === null && morvane.page.state.connected, null, { timeout: CONNECT_LIMIT });
    await toastShown(page, "Conectado a iPhone simulado");
    assert.equal(await textOf(page, "#statusText"), "iPhone simulado");
  });
});

test("a connection that does not finish: the engine's own text, what to check, and a retry", async () => {
  await withDevice({ tunnel_fault: "refuse" }, async (app, page) => {
    await waitForDialog(page, "onboard");
    await page.waitForFunction(() => !morvane.page.state.setup && morvane.page.state.error, null, { timeout: CONNECT_LIMIT });
    assert.equal(await textOf(page, "#statusText"), "Conectando…");
    assert.deepEqual((await stepMarks(page)).map((m) => m[0]), ["done", "done", "done"]);
    assert.deepEqual(await page.locator("#dialog .waiting small").allInnerTexts(), [
      "La conexión segura con el iPhone falló: desconecta el cable, vuelve a conectarlo y pulsa «Confiar» si el iPhone lo pide.",
      "Si no avanza, comprueba que el cable está bien conectado, que el iPhone está desbloqueado y que pulsaste «Confiar».",
    ]);
    assert.equal(await page.getByRole("button", { name: "Reintentar ahora" }).isEnabled(), true);

    await app.change({ tunnel_fault: "none" });
    await page.getByRole("button", { name: "Reintentar ahora" }).click();
    await page.waitForFunction(() => morvane.page.dialog === null && morvane.page.state.connected, null, { timeout: CONNECT_LIMIT });
  });
});
