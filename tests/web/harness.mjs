// The page under test: the real `morvane -sim` on a free port with a temporary home, state folder
// and fake system commands, Debian's Chromium driven by playwright-core, and the outside services
// the page uses (map tiles, geocoder) answered here from fixtures so nothing leaves the machine.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { once } from "node:events";
import { chmod, mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { freePort } from "../testkit/free_port.mjs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
export const fixture = (name) => join(here, "fixtures", name);
export const sourceFile = (path) => join(here, "..", "..", path);

// Limits cover a sanitizer build on a busy two-core machine; every wait ends on its event first.
export const START_LIMIT = 60_000;
export const CONNECT_LIMIT = 60_000;  // a connection may wait for the next supervisor pass
export const UI_LIMIT = 20_000;

const CHROMIUM = "/usr/bin/chromium";

export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    // Software WebGL for the map on machines without a GPU.
    args: ["--enable-unsafe-swiftshader", "--use-angle=swiftshader", "--disable-gpu-sandbox", ...extraArgs],
  });
}

// A home for one application: fake browser opener and start-at-login tools that record their calls.
export async function makeHome() {
  const dir = await mkdtemp(join(tmpdir(), "morvane-web-"));
  const bin = join(dir, "bin");
  await mkdir(bin);
  const record = `#!/bin/sh\necho "$(basename "$0") $*" >> '${dir}/calls'\n`;
  for (const name of ["xdg-open", "open", "systemctl", "launchctl"]) {
    await writeFile(join(bin, name), record);
    await chmod(join(bin, name), 0o755);
  }
  return {
    dir,
    calls: async () => (await readFile(join(dir, "calls"), "utf8").catch(() => "")).split("\n").filter(Boolean),
    remove: () => rm(dir, { recursive: true, force: true }),
  };
}

// Programs started and not yet ended: a failed case leaves its own running, which would keep
// node (and the file's test) alive until ctest's limit.
const running = new Set();

function killLeftovers() {
  for (const app of running) app.child.kill("SIGKILL");
}

// `morvane -sim` with the simulated iPhone's starting settings (devsim's control API names them).
export class App {
  static async start({ device = {}, home = null, port = 0 } = {}) {
    const app = new App();
    app.home = home || (await makeHome());
    app.ownsHome = !home;
    app.port = port || (await freePort());
    app.url = `http://127.0.0.1:${app.port}/`;
    app.log = "";
    const env = {
      ...process.env,
      PATH: join(app.home.dir, "bin") + ":" + process.env.PATH,
      HOME: app.home.dir,
      MORVANE_STATE_DIR: join(app.home.dir, "state"),
      XDG_CONFIG_HOME: join(app.home.dir, "config"),
      MORVANE_DEVSIM_DEVICE: JSON.stringify(device),
    };
    const bin = process.env.MORVANE_BIN_DIR;
    if (!bin) throw new Error("MORVANE_BIN_DIR is not set");
    app.child = spawn(join(bin, "morvane"), ["-sim", "-no-open", "-v", "-port", String(app.port)],
      { env, stdio: ["ignore", "ignore", "pipe"] });
    running.add(app);
    app.exited = once(app.child, "exit").then(([code, signal]) => {
      running.delete(app);
      return { code, signal };
    });
    app.child.stderr.setEncoding("utf8");
    app.child.stderr.on("data", (text) => { app.log += text; });
    const line = await app.waitForLog('msg="iPhone simulado listo"', START_LIMIT);
    app.control = /url=http:\/\/([^/\s]+)/.exec(line)[1];
    const devices = await app.devsim("GET", "/devices");
    app.udid = devices[0].udid;
    return app;
  }

  // The first log line holding `text`, once it is written.
  async waitForLog(text, limit) {
    const deadline = Date.now() + limit;
    for (;;) {
      const line = this.log.split("\n").find((l) => l.includes(text));
      if (line) return line;
      if (Date.now() > deadline) throw new Error(`no log line with ${text} in ${limit} ms:\n${this.log}`);
      const more = once(this.child.stderr, "data");
      const ended = this.exited.then(() => "ended");
      let timer;
      const late = new Promise((r) => { timer = setTimeout(r, Math.max(0, deadline - Date.now()), "late"); });
      const what = await Promise.race([more, ended, late]);
      clearTimeout(timer);
      if (what === "ended" && !this.log.includes(text)) throw new Error(`the app ended:\n${this.log}`);
    }
  }

  async devsim(method, path, body) {
    const answer = await fetch(`http://${this.control}${path}`, {
      method, body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!answer.ok) throw new Error(`devsim ${method} ${path}: ${answer.status} ${await answer.text()}`);
    return answer.json();
  }

  change(settings) {
    return this.devsim("POST", `/devices/${this.udid}`, settings);
  }

  // The device's records of `kind` ("locations"), once there are at least `count`.
  records(kind, count, waitMs = CONNECT_LIMIT) {
    return this.devsim("GET", `/devices/${this.udid}/${kind}?count=${count}&wait_ms=${waitMs}`);
  }

  async api(path) {
    const answer = await fetch(`${this.url}api/${path}`);
    return answer.json();
  }

  // Ends the program (if still running) and waits for its exit status.
  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    const result = await this.exited;
    if (this.ownsHome) await this.home.remove();
    return result;
  }
}

// A page on the app with tiles and geocoder answered from fixtures. `geocoder` answers a search
// URL: an array of results, or null for a failing service (or a promise of either). `offline` fails every map tile, as without
// internet.
export async function openPage(browser, app, { viewport = { width: 1280, height: 800 }, geocoder = null, clock = false, offline = false } = {}) {
  const context = await browser.newContext({ viewport, locale: "es-ES" });
  // The base tiles are dark; the place-name tiles above the route are see-through.
  const tiles = { base: await readFile(fixture("dark-tile.png")), labels: await readFile(fixture("clear-tile.png")) };
  const page = await context.newPage();
  page.searches = [];
  page.tileRequests = 0;
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  page.on("dialog", (d) => { page.errors.push("dialog: " + d.message()); d.dismiss(); });
  await context.route((url) => url.hostname !== "127.0.0.1", async (route) => {
    const url = new URL(route.request().url());
    if (url.pathname.includes("/MapServer/tile/")) {
      page.tileRequests++;
      if (offline) return route.abort("internetdisconnected");
      const body = url.pathname.includes("_Reference/") ? tiles.labels : tiles.base;
      return route.fulfill({ status: 200, contentType: "image/png", body });
    }
    if (url.pathname === "/search") {
      page.searches.push(url);
      const answer = geocoder ? await geocoder(url) : JSON.parse(await readFile(fixture("nominatim.json"), "utf8"));
      if (answer === null) return route.abort("failed");
      return route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(answer) });
    }
    return route.abort("blockedbyclient");  // nothing else may go out
  });
  // Every toast the page shows, in order, so a test can tell one from two.
  await context.addInitScript(() => {
    window.toastLog = [];
    document.addEventListener("DOMContentLoaded", () => {
      const t = document.getElementById("toast");
      new MutationObserver(() => { if (!t.hidden) window.toastLog.push({ text: t.textContent, error: t.className === "error" }); })
        .observe(t, { childList: true, characterData: true, subtree: true, attributes: true });
    });
  });
  if (clock) await page.clock.install();
  await page.goto(app.url, { timeout: START_LIMIT });
  // From here the page's time moves only when the test says so.
  if (clock) await page.clock.pauseAt(Date.now() + 60_000);
  return page;
}

// Waits until the page's map has its route layers (the map's load event has run). Software WebGL
// on a busy machine takes its time over the start: the limit is that of a start.
export function mapReady(page) {
  return page.waitForFunction(() => window.morvane && morvane.page.map && morvane.page.map.getLayer("route-pts"), null, { timeout: START_LIMIT });
}

// Waits for the page to show a connected device.
export function connected(page) {
  return page.waitForFunction(() => window.morvane?.page.state.connected === true, null, { timeout: CONNECT_LIMIT });
}

// Waits until the page shows the dialog of `kind` ("onboard", "tutorial", "settings"), or none (null).
export const dialogShown = (page, kind, limit = CONNECT_LIMIT) =>
  page.waitForFunction((k) => (morvane.page.dialog?.kind ?? null) === k, kind, { timeout: limit });

export const textOf = (page, selector) => page.locator(selector).innerText();

// Waits until the page has shown the toast `text`; the toasts shown so far.
export async function toastShown(page, text, limit = UI_LIMIT) {
  await page.waitForFunction((t) => window.toastLog.some((x) => x.text === t), text, { timeout: limit });
  return page.evaluate(() => window.toastLog);
}

// The first location the device received at or after record `from` that satisfies `wanted`.
export async function deviceReceives(app, from, wanted, limit = CONNECT_LIMIT) {
  const deadline = Date.now() + limit;
  for (let seen = from; Date.now() < deadline; ) {
    const records = await app.records("locations", seen + 1, Math.max(1, deadline - Date.now()));
    const hit = records.slice(from).find(wanted);
    if (hit) return hit;
    seen = records.length;
  }
  throw new Error("the device never received the expected location");
}

// Metres between two [lon, lat] points on the earth's sphere.
export function metres([lon1, lat1], [lon2, lat2]) {
  const rad = Math.PI / 180;
  const a = Math.sin(((lat2 - lat1) * rad) / 2) ** 2 + Math.cos(lat1 * rad) * Math.cos(lat2 * rad) * Math.sin(((lon2 - lon1) * rad) / 2) ** 2;
  return 2 * 6371000 * Math.asin(Math.sqrt(a));
}

// One browser for the tests of a file: `shared.browser`.
export function useBrowser() {
  const shared = {};
  before(async () => { shared.browser = await launchBrowser(); });
  after(async () => {
    killLeftovers();
    await shared.browser?.close();
  });
  return shared;
}

// One browser and one `morvane -sim` for the tests of a file, which must end with status 0.
export function useAppAndBrowser() {
  const shared = {};
  before(async () => { [shared.app, shared.browser] = await Promise.all([App.start(), launchBrowser()]); });
  after(async () => {
    try {
      await shared.browser?.close();
      assert.equal((await shared.app?.stop())?.code, 0);
    } finally {
      killLeftovers();
    }
  });
  return shared;
}

// Runs axe-core on the page as it is now and fails listing every serious or critical violation.
export async function expectNoSeriousA11yIssues(page, what) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ path: sourceFile("node_modules/axe-core/axe.min.js") });
  const violations = await page.evaluate(async () => {
    const found = await window.axe.run(document, { resultTypes: ["violations"] });
    return found.violations.filter((v) => v.impact === "serious" || v.impact === "critical")
      .map((v) => `${v.id} (${v.impact}): ${v.help}\n` + v.nodes.map((n) => `    ${n.target.join(" ")}: ${n.failureSummary.replace(/\s+/g, " ")}`).join("\n"));
  });
  assert.deepEqual(violations, [], `${what}:\n${violations.join("\n")}`);
}
