// The page by keyboard alone: dialogs that take the focus, keep it and give it back, the tabs by
// the arrow keys, and the settings sheet from the gear and back.

import assert from "node:assert/strict";
import { test } from "node:test";
import { App, CONNECT_LIMIT, connected, dialogShown, openPage, UI_LIMIT, useAppAndBrowser } from "./harness.mjs";

const shared = useAppAndBrowser();

const dialogKind = (page) => page.evaluate(() => (morvane.page.dialog ? morvane.page.dialog.kind : null));
// What has the focus: the dialog itself, or a control by its label, placeholder or text, marked
// when it lies outside the dialog.
const focused = (page) => page.evaluate(() => {
  const e = document.activeElement;
  if (e.id === "dialog") return "the dialog";
  return (e.getAttribute("aria-label") || e.placeholder || e.textContent).trim() + (e.closest("#dialog") ? "" : " (outside)");
});

// Presses `key` `times` times and fails as soon as the focus leaves the open dialog.
async function pressInsideDialog(page, key, times) {
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    const where = await focused(page);
    assert.doesNotMatch(where, /\(outside\)$/, `${key} ×${i + 1} left the dialog for ${where}`);
  }
}

test("onboarding by keyboard: Tab to «Ver cómo», the tutorial takes the focus, Escape gives it back", async () => {
  const app = await App.start({ device: { trust: "untrusted" } });
  const page = await openPage(shared.browser, app);
  try {
    await dialogShown(page, "onboard");
    await page.waitForFunction(() => morvane.page.state.setup?.step === "trust", null, { timeout: CONNECT_LIMIT });
    assert.equal(await focused(page), "the dialog", "the dialog takes the focus, named by its title");
    assert.equal(await page.getByRole("dialog", { name: "Conecta tu iPhone" }).count(), 1);
    assert.equal(await page.locator("#panel").evaluate((p) => p.inert), true, "the panel is out of reach");

    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Ver cómo");
    await pressInsideDialog(page, "Tab", 8);
    await pressInsideDialog(page, "Shift+Tab", 8);

    await page.getByRole("button", { name: "Ver cómo" }).focus();
    await page.keyboard.press("Enter");
    await dialogShown(page, "tutorial", UI_LIMIT);
    assert.equal(await focused(page), "the dialog");
    await pressInsideDialog(page, "Tab", 14);  // round the close button, the dots and «Hecho»
    await pressInsideDialog(page, "Shift+Tab", 4);

    await page.keyboard.press("Escape");
    assert.equal(await dialogKind(page), "onboard");
    assert.equal(await focused(page), "Ver cómo", "back where the user was");

    // A new State repaints the steps without taking the focus away.
    await page.evaluate(() => { window.shownState = morvane.page.state; });
    await page.evaluate(() => fetch("/api/connect", { method: "POST" }));
    await page.waitForFunction(() => morvane.page.state !== window.shownState, null, { timeout: CONNECT_LIMIT });
    assert.equal(await focused(page), "Ver cómo");

    await app.change({ trust: "trusted" });
    await page.waitForFunction(() => morvane.page.state.connected && !morvane.page.dialog, null, { timeout: CONNECT_LIMIT });
    assert.equal(await page.locator("#panel").evaluate((p) => p.inert), false);
    assert.equal(await focused(page), "Ajustes (outside)", "the focus lands on the panel, not on nothing");
  } finally {
    await page.context().close();
    assert.equal((await app.stop()).code, 0);
  }
});

test("the tabs by the arrow keys, Home and End; only the chosen one is in the Tab order", async () => {
  const page = await openPage(shared.browser, shared.app);
  try {
    await connected(page);
    await page.getByRole("tab", { name: "Ubicación" }).focus();
    for (const [key, tab] of [["ArrowRight", "Ruta"], ["ArrowRight", "Guardados"], ["ArrowRight", "Ubicación"],
      ["ArrowLeft", "Guardados"], ["Home", "Ubicación"], ["End", "Guardados"]]) {
      await page.keyboard.press(key);
      assert.equal(await focused(page), tab + " (outside)", key);
      const shown = await page.evaluate(() => ({
        selected: [...document.querySelectorAll("[role=tab][aria-selected=true]")].map((t) => t.textContent),
        panes: [...document.querySelectorAll("[role=tabpanel]:not([hidden])")].map((p) => p.getAttribute("aria-labelledby")),
      }));
      assert.deepEqual(shown, { selected: [tab], panes: [await page.getByRole("tab", { name: tab }).getAttribute("id")] }, key);
    }
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "Nombre para el punto elegido (outside)", "from the tab into its pane");
  } finally {
    await page.context().close();
  }
});

test("the settings by keyboard: Enter on the gear opens them with the focus inside, Escape gives it back", async () => {
  const page = await openPage(shared.browser, shared.app);
  try {
    await connected(page);
    await page.getByRole("button", { name: "Ajustes" }).focus();
    await page.keyboard.press("Enter");
    await dialogShown(page, "settings", UI_LIMIT);
    assert.equal(await focused(page), "the dialog");
    assert.equal(await page.getByRole("dialog", { name: "Ajustes" }).count(), 1);
    await pressInsideDialog(page, "Tab", 8);
    await page.keyboard.press("Escape");
    assert.equal(await dialogKind(page), null);
    assert.equal(await focused(page), "Ajustes (outside)");
  } finally {
    await page.context().close();
  }
});
