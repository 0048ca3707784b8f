// axe-core on every state of the page a user can meet: before the first State, each onboarding
// step with its tutorial (the States served by the test), connected with each tab, and the
// settings sheet; and the toasts as screen readers hear them.

import assert from "node:assert/strict";
import { test } from "node:test";
import { connected, dialogShown, expectNoSeriousA11yIssues, mapReady, openPage, toastShown, UI_LIMIT, useAppAndBrowser } from "./harness.mjs";

const shared = useAppAndBrowser();


// A page whose event stream serves `state` once (the reconnection then waits for ever), or nothing.
async function pageShowing(state) {
  const context = await shared.browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "es-ES" });
  await context.route((url) => url.hostname !== "127.0.0.1", (route) => route.abort("blockedbyclient"));
  let served = !state;
  await context.route("**/events", (route) => {
    if (served) return;  // held
    served = true;
    route.fulfill({ status: 200, contentType: "text/event-stream", body: `data: ${JSON.stringify(state)}\n\n` });
  });
  const page = await context.newPage();
  await page.goto(shared.app.url);
  return page;
}

test("the page before the first State, while the event stream has not answered", async () => {
  const page = await pageShowing(null);
  try {
    await page.locator("#statusText").waitFor();
    assert.equal(await page.evaluate(() => morvane.page.dialog), null);
    await expectNoSeriousA11yIssues(page, "sin ningún estado");
  } finally {
    await page.context().close();
  }
});

const NOT_CONNECTED = { connected: false, device: null, location: null, routing: false, route_progress: 0, recovering: false };
const STEPS = [
  ["connect", { setup: { step: "connect" }, error: "No se encuentra ningún iPhone: conéctalo con el cable y desbloquéalo." }],
  ["trust", { setup: { step: "trust" }, error: "" }],
  ["devmode", { setup: { step: "devmode" }, error: "" }],
  ["unsupported", { setup: { step: "unsupported", detail: "iOS 16.7" }, error: "" }],
  ["finishing", { error: "El iPhone no responde: desconecta el cable y vuelve a conectarlo." }],
];

test("each onboarding step and its tutorial", async () => {
  for (const [step, state] of STEPS) {
    const page = await pageShowing({ ...NOT_CONNECTED, ...state });
    try {
      if (step === "devmode") {
        await dialogShown(page, "tutorial");  // opened by itself at this step
        await expectNoSeriousA11yIssues(page, "tutorial: modo de desarrollador");
        await page.keyboard.press("Escape");
      }
      await dialogShown(page, "onboard");
      await expectNoSeriousA11yIssues(page, "paso: " + step);
      if (step === "trust") {
        await page.getByRole("button", { name: "Ver cómo" }).click();
        await dialogShown(page, "tutorial", UI_LIMIT);
        await expectNoSeriousA11yIssues(page, "tutorial: confiar");
      }
    } finally {
      await page.context().close();
    }
  }
});

test("connected: each tab and the settings", async () => {
  const page = await openPage(shared.browser, shared.app);
  try {
    await connected(page);
    await mapReady(page);
    // The map library's own controls speak the page's language.
    for (const name of ["Acercar", "Alejar"]) assert.equal(await page.getByRole("button", { name }).count(), 1, name);
    assert.match(await page.locator("#map canvas").getAttribute("aria-label"), /^Mapa/);
    for (const tab of ["Ubicación", "Ruta", "Guardados"]) {
      await page.getByRole("tab", { name: tab }).click();
      await expectNoSeriousA11yIssues(page, "conectado, pestaña " + tab);
    }
    await page.getByRole("button", { name: "Ajustes" }).click();
    await dialogShown(page, "settings", UI_LIMIT);
    await expectNoSeriousA11yIssues(page, "ajustes");
  } finally {
    await page.context().close();
  }
});

// Read out by screen readers: the region is there before any text, and an error interrupts.
test("toasts are a live region from the start: a status, or an alert for an error", async () => {
  const page = await openPage(shared.browser, shared.app);
  const toastRole = () => page.evaluate(() => document.getElementById("toast").getAttribute("role"));
  try {
    await connected(page);
    assert.equal(await page.locator("#toast").and(page.getByRole("status")).count(), 1, "exposed before its first text");
    await page.evaluate(() => morvane.sendLocation([2.2945, 48.8584]));
    await toastShown(page, "Tu iPhone ya está aquí");
    assert.equal(await toastRole(), "status");
    await page.getByRole("tab", { name: "Guardados" }).click();
    await page.getByTitle("Guardar", { exact: true }).click();
    await toastShown(page, "Elige antes un punto en el mapa");
    assert.equal(await toastRole(), "alert");
  } finally {
    await page.context().close();
  }
});

