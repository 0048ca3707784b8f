// What the page costs a browser, with the map library served by the program itself: the bytes on
// the wire for a first load and for a reload, and the time from navigation to the first State on
// screen (median of 10 loads, cold and warm). Usage: node bench/web/page_load.mjs <bin dir>
import { App, launchBrowser } from "../../tests/web/harness.mjs";

process.env.MORVANE_BIN_DIR = process.argv[2] || process.env.MORVANE_BIN_DIR || "build/release/bin";
const LOADS = 10;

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
  await page.waitForFunction(() => window.firstStateAt !== undefined);
  await page.waitForLoadState("networkidle").catch(() => {});
  await cdp.detach();
  return total;
}

async function freshPage() {
  const context = await browser.newContext();
  // When the status row first shows a State, in ms since navigation started.
  await context.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      const row = document.getElementById("statusText");
      new MutationObserver(() => { window.firstStateAt ??= performance.now(); }).observe(row, { childList: true, characterData: true, subtree: true });
    });
  });
  return context.newPage();
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const cold = [], warm = [];
let firstBytes = 0, reloadBytes = 0;
for (let i = 0; i < LOADS; i++) {
  const page = await freshPage();
  const bytes = await bytesFor(page, () => page.goto(app.url));
  cold.push(await page.evaluate(() => window.firstStateAt));
  const again = await bytesFor(page, () => page.reload());
  warm.push(await page.evaluate(() => window.firstStateAt));
  if (i === 0) [firstBytes, reloadBytes] = [bytes, again];
  await page.context().close();
}
console.log(`first load: ${firstBytes} bytes; reload: ${reloadBytes} bytes`);
console.log(`first State on screen: median ${median(cold).toFixed(0)} ms cold, ${median(warm).toFixed(0)} ms on reload (${LOADS} loads each)`);
await browser.close();
await app.stop();
