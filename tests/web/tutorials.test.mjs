// The phone tutorials on the browser's fake clock: each script's steps and their lengths, the
// dots, stopping, and one style sheet for any number of players.

import assert from "node:assert/strict";
import { test } from "node:test";
import { sourceFile, useBrowser } from "./harness.mjs";

const shared = useBrowser();

// A page with the tutorials script, two containers and the fake clock.
async function playerPage() {
  const page = await shared.browser.newPage();
  await page.clock.install({ time: 0 });
  await page.setContent('<!doctype html><html><head></head><body><div id="a"></div><div id="b"></div></body></html>');
  await page.clock.pauseAt(1000);  // from here time moves only when a test says so
  await page.addScriptTag({ path: sourceFile("ui/phone.js") });
  return page;
}

const stepOf = (page, container = "#a") =>
  page.locator(`${container} .qzp-dot`).evaluateAll((dots) => dots.findIndex((d) => d.classList.contains("qzp-dot-on")));
const caption = (page, container = "#a") => page.locator(`${container} .qzp-cap`).innerText();
const count = (page, selector) => page.locator(selector).count();

const SCRIPTS = [
  {
    name: "devmode",
    start: "QZPhone.devmode(document.getElementById('a'))",
    lengths: [1900, 3650, 3950, 1900, 2100, 2000, 4100, 2600],
    captions: ["Abre Ajustes", "Baja y entra en Privacidad y seguridad",
      "Al final, toca Modo de desarrollador\n¿No aparece? Morvane lo activa en cuanto conectas el cable.",
      "Activa el interruptor", "Pulsa Reiniciar", "El iPhone se reinicia\nTarda menos de un minuto.",
      "Desbloquéalo y pulsa Activar\nTe pedirá el código del iPhone.", "Listo"],
    screens: ["home", "settings", "privacy", "devmode", "devmode", "boot", "lock", "done"],
  },
  {
    name: "trust",
    start: "QZPhone.trust(document.getElementById('a'))",
    lengths: [1800, 2300, 3500],
    captions: ["Enchufa el iPhone y desbloquéalo", "Pulsa Confiar", "Introduce tu código\nSolo se hace una vez por Mac."],
    screens: ["home2", "home", "home"],
  },
];

for (const script of SCRIPTS) {
  test(`${script.name}: every step at its time, its screen and caption, and round again`, async () => {
    const page = await playerPage();
    await page.evaluate(script.start);
    const total = script.lengths.reduce((a, b) => a + b, 0);
    assert.equal(total, script.name === "devmode" ? 22200 : 7600);
    for (let i = 0; i < script.lengths.length; i++) {
      assert.equal(await stepOf(page), i);
      assert.equal(await caption(page), script.captions[i]);
      await page.clock.runFor(script.lengths[i] - 1);
      assert.equal(await stepOf(page), i, `step ${i + 1} lasts ${script.lengths[i]} ms`);
      assert.equal(await page.locator("#a .qzp-view").last().getAttribute("data-screen"), script.screens[i]);
      await page.clock.runFor(1);
    }
    // Back to the first step, sliding its screen in anew.
    assert.equal(await stepOf(page), 0);
    assert.equal(await page.locator("#a .qzp-view").last().getAttribute("data-screen"), script.screens[0]);
    await page.close();
  });
}

test("devmode: the tap lands at 1.2 s, the switch turns on, the passcode fills its six circles", async () => {
  const page = await playerPage();
  await page.evaluate(SCRIPTS[0].start);
  await page.clock.runFor(1199);
  assert.equal(await count(page, "#a .qzp-ripple"), 0);
  await page.clock.runFor(1);
  assert.equal(await count(page, "#a .qzp-ripple"), 1, "520 ms to slide in, 680 ms to press");
  assert.equal(await count(page, "#a .qzp-app.qzp-hl"), 1, "on the settings icon");

  await page.locator("#a .qzp-dot").nth(3).click();
  await page.clock.runFor(1219);
  assert.equal(await count(page, "#a .qzp-switch.qzp-on"), 0);
  await page.clock.runFor(1);
  assert.equal(await count(page, "#a .qzp-switch.qzp-on"), 1, "700 ms after the tap starts");

  await page.locator("#a .qzp-dot").nth(6).click();
  await page.clock.runFor(1819);
  assert.equal(await count(page, "#a .qzp-code"), 0);
  await page.clock.runFor(1);
  assert.equal(await page.locator("#a .qzp-code").innerText(), "Introduce el código");
  assert.equal(await count(page, "#a .qzp-alert"), 0, "the alert gives way to the passcode");
  await page.clock.runFor(930);
  assert.equal(await count(page, "#a .qzp-pin.qzp-fill"), 6);
  await page.clock.runFor(420);
  assert.equal(await count(page, "#a .qzp-code"), 0, "gone 1350 ms after it appeared");
  await page.close();
});

test("a dot jumps to its step and restarts the timing from there", async () => {
  const page = await playerPage();
  await page.evaluate(SCRIPTS[0].start);
  await page.clock.runFor(1000);
  await page.locator("#a .qzp-dot").nth(4).click();
  assert.equal(await stepOf(page), 4);
  assert.equal(await caption(page), "Pulsa Reiniciar");
  assert.equal(await page.locator("#a .qzp-alert h4").innerText(), "Activar el modo de desarrollador");
  await page.clock.runFor(2099);
  assert.equal(await stepOf(page), 4, "the old step's timers are gone");
  await page.clock.runFor(1);
  assert.equal(await stepOf(page), 5);
  await page.close();
});

test("stop() cancels everything: no step, tap or ripple afterwards", async () => {
  const page = await playerPage();
  await page.evaluate(`window.player = ${SCRIPTS[0].start}`);
  await page.clock.runFor(1100);  // a tap is under way
  await page.evaluate(() => window.player.stop());
  const before = await page.locator("#a").innerHTML();
  await page.clock.runFor(30000);
  assert.equal(await page.locator("#a").innerHTML(), before, "the drawn phone stays as it was");
  await page.locator("#a .qzp-dot").nth(2).click();
  assert.equal(await stepOf(page), 0, "a stopped player ignores its dots");
  await page.close();
});

test("a missing tap target: no tap, and the step still ends on time", async () => {
  const page = await playerPage();
  await page.evaluate(SCRIPTS[0].start);
  await page.evaluate(() => document.querySelector("#a .qzp-tap").classList.remove("qzp-tap"));
  await page.clock.runFor(1899);
  assert.equal(await count(page, "#a .qzp-ripple, #a .qzp-hl, #a .qzp-finger.qzp-on"), 0);
  await page.clock.runFor(1);
  assert.equal(await stepOf(page), 1);
  await page.close();
});

test("several players share one style sheet and each names the computer it is given", async () => {
  const page = await playerPage();
  await page.evaluate(() => {
    QZPhone.devmode(document.getElementById("a"));
    QZPhone.trust(document.getElementById("b"), { computer: "ordenador" });
    QZPhone.trust(document.getElementById("b"));
  });
  assert.equal(await count(page, "style#qzp-css"), 1);
  assert.equal(await count(page, "#b .qzp"), 1, "a player replaces its container's content");
  await page.evaluate(() => QZPhone.trust(document.getElementById("b"), { computer: "ordenador" }));
  await page.locator("#b .qzp-dot").nth(2).click();
  assert.equal(await caption(page, "#b"), "Introduce tu código\nSolo se hace una vez por ordenador.");
  assert.equal(await page.locator("#a .qzp").evaluate((e) => getComputedStyle(e).userSelect), "none");
  await page.close();
});

test("for reduced motion a step stands still until a dot is pressed, and the dots say which step", async () => {
  const page = await playerPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  await page.evaluate("QZPhone.devmode(document.getElementById('a'))");
  await page.clock.runFor(60_000);
  assert.equal(await stepOf(page), 0, "no advance");
  const dots = page.locator("#a .qzp-dot");
  assert.equal(await dots.nth(2).getAttribute("aria-label"), "Paso 3 de 8");
  await dots.nth(2).click();
  assert.equal(await stepOf(page), 2);
  assert.equal(await dots.nth(2).getAttribute("aria-current"), "step");
  assert.equal(await page.locator("#a .qzp-view").count(), 1, "the screen is swapped, not slid");
  assert.equal(await page.locator("#a .qzp-view").getAttribute("style"), "", "already in place");
  assert.match(await page.locator("#a .qzp-scroll").getAttribute("style"), /translateY\(-205px\)/, "scrolled to its end");
  assert.match(await page.locator("#a .qzp-hl").innerText(), /^Modo de desarrollador\s+No/, "its target marked");
  await page.clock.runFor(60_000);
  assert.equal(await stepOf(page), 2);
  await page.close();
});
