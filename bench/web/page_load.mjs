// What the page costs a browser, with the map library served by the program itself: the bytes on
// the wire for a first load and for a reload; the time from navigation to the first State on
// screen (median of 10 loads, cold and warm) and to the map's load event (cold, tiles answered
// here: without tiles the map never reports loaded); and, as the floor, the first State on a
// trivial page that nginx serves with the same event stream proxied to the program.
// Usage: node bench/web/page_load.mjs [bin dir] [loads]   (nginx from scripts/bench-setup)
import { spawn } from "node:child_process";
import { access, chmod, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { App, fixture, launchBrowser } from "../../tests/web/harness.mjs";
import { freePort } from "../../tests/testkit/free_port.mjs";

process.env.MORVANE_BIN_DIR = process.argv[2] || process.env.MORVANE_BIN_DIR || "build/release/bin";
const LOADS = Number(process.argv[3]) || 10;
const WAIT_LIMIT = 60_000;
const NGINX = "/usr/sbin/nginx";

const app = await App.start();
// Outside hosts do not resolve. (Intercepting requests instead would switch the browser's cache off.)
const browser = await launchBrowser(["--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"]);

// Bytes received from the program for one navigation, event stream left out (it never ends).
async function bytesFor(page, navigate) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  const urls = new Map();
  let total = 0;
  cdp.on("Network.responseReceived", (e) => urls.set(e.requestId, e.response.url));
  cdp.on("Network.loadingFinished", (e) => {
    if (!String(urls.get(e.requestId)).endsWith("/events")) total += e.encodedDataLength;
  });
  await navigate();
  await page.waitForFunction(() => window.firstStateAt !== undefined, null, { timeout: WAIT_LIMIT });
  await page.waitForLoadState("networkidle").catch(() => {});
  await cdp.detach();
  return total;
}

// `tiles`: the basemap answered from the tests' fixture (request interception also turns the
// browser's cache off, so only for cold loads).
async function freshPage({ tiles = false } = {}) {
  const context = await browser.newContext();
  if (tiles) {
    const tile = await readFile(fixture("dark-tile.png"));
    await context.route((url) => url.hostname !== "127.0.0.1", (route) => (route.request().url().includes("/MapServer/tile/")
      ? route.fulfill({ status: 200, contentType: "image/png", body: tile }) : route.abort("blockedbyclient")));
  }
  await context.addInitScript(() => {
    // When the status row first shows a State, in ms since navigation started.
    document.addEventListener("DOMContentLoaded", () => {
      const row = document.getElementById("statusText");
      new MutationObserver(() => { window.firstStateAt ??= performance.now(); }).observe(row, { childList: true, characterData: true, subtree: true });
    });
    // When the map has loaded: its load event, caught as the page stores the map it starts.
    let exposed;
    Object.defineProperty(window, "morvane", { configurable: true, get: () => exposed, set: (v) => {
      exposed = v;
      let map = v.page.map;
      Object.defineProperty(v.page, "map", { configurable: true, enumerable: true, get: () => map, set: (m) => {
        map = m;
        if (m) m.once("load", () => { window.mapReadyAt ??= performance.now(); });
      } });
    } });
  });
  return context.newPage();
}

const mapReadyAt = (page) => page.waitForFunction(() => window.mapReadyAt, null, { timeout: WAIT_LIMIT }).then((h) => h.jsonValue());

// nginx serving one static page that opens the program's event stream through a proxy and writes
// the first State's text; null when nginx is not installed.
async function startFloor() {
  try { await access(NGINX); } catch { return null; }
  const dir = await mkdtemp(join(tmpdir(), "morvane-floor-"));
  await chmod(dir, 0o755);  // nginx's worker may run as another user
  const port = await freePort();
  await writeFile(join(dir, "index.html"), `<!doctype html><meta charset="utf-8"><title>floor</title>
<p id="statusText">…</p>
<script>new EventSource("/events").onmessage = (e) => {
  const s = JSON.parse(e.data);
  document.getElementById("statusText").textContent = s.connected && s.device ? s.device.name : "sin conectar";
};</script>
`);
  await writeFile(join(dir, "nginx.conf"), `daemon off; worker_processes 1; pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events { worker_connections 64; }
http {
  access_log off;
  server {
    listen 127.0.0.1:${port};
    root ${dir};
    location = /events {
      proxy_pass http://127.0.0.1:${app.port};
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header Origin "";
      proxy_buffering off;
      proxy_read_timeout 1h;
    }
  }
}
`);
  const child = spawn(NGINX, ["-p", dir, "-c", join(dir, "nginx.conf"), "-e", join(dir, "error.log")], { stdio: "ignore" });
  // Ready once it answers.
  const deadline = Date.now() + WAIT_LIMIT;
  for (;;) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/index.html`)).ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) throw new Error("nginx did not start");
    await new Promise((r) => setTimeout(r, 20));
  }
  return { url: `http://127.0.0.1:${port}/`, stop: async () => { child.kill("SIGTERM"); await rm(dir, { recursive: true, force: true }); } };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (xs) => `${median(xs).toFixed(0)} ms`;
const cold = [], warm = [], withMap = { state: [], map: [] }, floor = { cold: [], warm: [] };
let firstBytes = 0, reloadBytes = 0;
const floorServer = await startFloor();
for (let i = 0; i < LOADS; i++) {
  const page = await freshPage();
  const bytes = await bytesFor(page, () => page.goto(app.url));
  cold.push(await page.evaluate(() => window.firstStateAt));
  const again = await bytesFor(page, () => page.reload());
  warm.push(await page.evaluate(() => window.firstStateAt));
  if (i === 0) [firstBytes, reloadBytes] = [bytes, again];
  await page.context().close();

  const mapped = await freshPage({ tiles: true });
  await mapped.goto(app.url);
  withMap.map.push(await mapReadyAt(mapped));
  withMap.state.push(await mapped.evaluate(() => window.firstStateAt));
  await mapped.context().close();

  if (!floorServer) continue;
  const bare = await freshPage();
  await bytesFor(bare, () => bare.goto(floorServer.url));
  floor.cold.push(await bare.evaluate(() => window.firstStateAt));
  await bytesFor(bare, () => bare.reload());
  floor.warm.push(await bare.evaluate(() => window.firstStateAt));
  await bare.context().close();
}
console.log(`first load: ${firstBytes} bytes; reload: ${reloadBytes} bytes`);
console.log(`median of ${LOADS} loads, from navigation:      cold      reload`);
console.log(`  first State on screen                    ${ms(cold).padStart(8)}  ${ms(warm).padStart(8)}`);
console.log(`  with tiles: first State on screen        ${ms(withMap.state).padStart(8)}`);
console.log(`  with tiles: map ready (its load event)   ${ms(withMap.map).padStart(8)}`);
if (floorServer) {
  console.log(`  floor: first State, static page (nginx)  ${ms(floor.cold).padStart(8)}  ${ms(floor.warm).padStart(8)}`);
  await floorServer.stop();
} else {
  console.log("  floor: nginx not found (scripts/bench-setup installs it)");
}
await browser.close();
await app.stop();
