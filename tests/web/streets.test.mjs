// "Seguir calles" against a stand-in routing service set in the settings: its path is drawn and
// played in place of the straight legs, a newer edit wins over an older answer, and a service
// that fails, hangs or answers nonsense leaves the straight legs with a toast.

import assert from "node:assert/strict";
import { test } from "node:test";
import { connected, deviceReceives, mapReady, openPage, textOf, toastShown, UI_LIMIT, useAppAndBrowser } from "./harness.mjs";
import { metres } from "./geo.mjs";

const shared = useAppAndBrowser();

const SERVICE = "https://calles.test/osrm-{modo}";
const FAILED = "No se pudo seguir las calles: se usarán líneas rectas";
const A = [-3.7038, 40.4168], B = [-3.702, 40.41815];

// The waypoints of a request to the service, [lon, lat] each.
const asked = (url) => new URL(url).pathname.split("/").pop().split(";").map((p) => p.split(",").map(Number));

// The stand-in's streets: from the first point north (or south) to the last one's latitude, then
// east or west to it, and through every point between on the way.
function streetsThrough(points) {
  const first = points[0], last = points[points.length - 1];
  return [first, ...points.slice(1, -1), [first[0], last[1]], last];
}
const okAnswer = (path) => ({ status: 200, contentType: "application/json", body: JSON.stringify({ code: "Ok", routes: [{ geometry: { type: "LineString", coordinates: path } }] }) });

// A page on the Ruta pane whose routing service is the stand-in, answered by `shared.service(route)`.
async function streetsPage() {
  const page = await openPage(shared.browser, shared.app);
  page.requests = [];
  await page.route("https://calles.test/**", (route) => {
    page.requests.push(route.request().url());
    return page.service(route);
  });
  await Promise.all([mapReady(page), connected(page)]);
  await page.evaluate(([lon, lat]) => morvane.page.map.jumpTo({ center: [lon, lat], zoom: 16 }), [(A[0] + B[0]) / 2, (A[1] + B[1]) / 2]);
  return page;
}

async function setService(page, text) {
  const field = page.getByRole("textbox", { name: "Servicio de rutas" });
  await field.fill(text);
  await field.press("Tab");
}

async function drawAt(page, points) {
  await page.getByRole("button", { name: "Trazar" }).click();
  for (const p of points) {
    const { x, y } = await page.evaluate((q) => morvane.page.map.project(q), p);
    await page.mouse.click(x, y);
  }
  await page.getByRole("button", { name: "Trazando…" }).click();
}

// Whether the route's line is drawn within a few pixels of [lon, lat].
const lineAt = (page, p) => page.evaluate((q) => {
  const { x, y } = morvane.page.map.project(q);
  return morvane.page.map.queryRenderedFeatures([[x - 3, y - 3], [x + 3, y + 3]], { layers: ["route-line"] }).length > 0;
}, p);

test("the service's path is drawn, measured and played; a newer edit wins; off brings the straight legs back", async () => {
  const { app } = shared;
  const page = await streetsPage();

  // The setting takes http(s) addresses only, and keeps the one it takes.
  await page.getByRole("button", { name: "Ajustes" }).click();
  await setService(page, "ftp://calles.test");
  await toastShown(page, "La dirección del servicio de rutas tiene que empezar por http:// o https://");
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane_routing_url")), null);
  await setService(page, SERVICE + "/");
  await toastShown(page, "Servicio de rutas guardado");
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane_routing_url")), SERVICE);
  await page.getByRole("button", { name: "Listo" }).click();

  // The first request is held until the page has said it is looking.
  let ask;
  const asking = new Promise((r) => { ask = r; });
  page.service = (route) => ask(route);
  await page.getByRole("tab", { name: "Ruta" }).click();
  await page.getByRole("switch", { name: "Seguir calles" }).check();
  await drawAt(page, [A, B]);
  const first = await asking;
  await page.getByText("Buscando calles…").waitFor({ timeout: UI_LIMIT });
  assert.equal(page.requests.length, 1, "one request for the two points");
  const url = new URL(page.requests[0]);
  assert.equal(url.origin + url.pathname.replace(/[^/]*$/, ""), "https://calles.test/osrm-foot/route/v1/foot/");
  assert.equal(url.search, "?overview=full&geometries=geojson");
  const points = await page.evaluate(() => morvane.page.waypoints);
  assert.deepEqual(asked(page.requests[0]).map((p) => p.map((v) => v.toFixed(6))), points.map((p) => p.map((v) => v.toFixed(6))));
  await first.fulfill(okAnswer(streetsThrough(asked(first.request().url()))));

  const corner = [points[0][0], points[1][1]];
  const straightMiddle = [(points[0][0] + points[1][0]) / 2, (points[0][1] + points[1][1]) / 2];
  await page.waitForFunction(() => morvane.page.streetPath !== null, null, { timeout: UI_LIMIT });
  assert.equal(await page.getByText("Buscando calles…").count(), 0);
  await page.waitForFunction(([lon, lat]) => {
    const { x, y } = morvane.page.map.project([lon, lat]);
    return morvane.page.map.queryRenderedFeatures([[x - 3, y - 3], [x + 3, y + 3]], { layers: ["route-line"] }).length > 0;
  }, corner, { timeout: UI_LIMIT });
  assert.equal(await lineAt(page, straightMiddle), false, "no straight leg drawn");
  assert.equal(await page.evaluate(() => morvane.page.map.queryRenderedFeatures({ layers: ["route-pts"] }).length), 2, "the user's points stay as dots");
  const path = await page.evaluate(() => morvane.page.streetPath);
  assert.equal(await textOf(page, "#distance"), `${Math.round(metres(path[0], path[1]) + metres(path[1], path[2]))} m`);

  // Played along the streets: through the corner, far from the straight line.
  await page.locator("#speed").evaluate((slider) => {
    slider.value = "120";
    slider.dispatchEvent(new Event("input"));
  });
  const from = (await app.records("locations", 0, 0)).length;
  await page.getByRole("button", { name: "Recorrer" }).click();
  await deviceReceives(app, from, (r) => metres(corner, [r.lon, r.lat]) < 10);
  await page.getByRole("button", { name: "Parar" }).click();
  await page.waitForFunction(() => morvane.page.state.routing === false);

  // A change of mode asks again for that mode; a point added while it asks makes that answer stale.
  let held;
  const heldUp = new Promise((r) => { held = r; });
  page.service = (route) => held(route);
  await page.getByRole("combobox", { name: "Calles para ir" }).selectOption("car");
  const stale = await heldUp;
  assert.match(stale.request().url(), /^https:\/\/calles\.test\/osrm-car\/route\/v1\/car\//);
  page.service = (route) => route.fulfill(okAnswer(streetsThrough(asked(route.request().url()))));
  const third = [B[0] + 0.001, B[1] + 0.001];
  await drawAt(page, [third]);
  await page.waitForFunction(() => morvane.page.streetPath?.length === 4, null, { timeout: UI_LIMIT });
  await stale.fulfill(okAnswer(streetsThrough(asked(stale.request().url())))).catch(() => { /* aborted by the page */ });
  assert.equal(await page.evaluate(() => morvane.page.streetPath.length), 4, "the newer answer stays");

  await page.getByRole("switch", { name: "Seguir calles" }).uncheck();
  assert.equal(await page.evaluate(() => morvane.page.streetPath), null);
  await page.waitForFunction((q) => {
    const { x, y } = morvane.page.map.project(q);
    return morvane.page.map.queryRenderedFeatures([[x - 3, y - 3], [x + 3, y + 3]], { layers: ["route-line"] }).length > 0;
  }, straightMiddle, { timeout: UI_LIMIT });

  // Back to the default address.
  await page.getByRole("button", { name: "Ajustes" }).click();
  await page.getByRole("button", { name: "Restablecer" }).click();
  assert.equal(await page.getByRole("textbox", { name: "Servicio de rutas" }).inputValue(), "https://routing.openstreetmap.de/routed-{modo}");
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane_routing_url")), null);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a failing, silent or absurd service, or too many points, leaves the straight legs and says so", async () => {
  const page = await streetsPage();
  await page.evaluate((s) => localStorage.setItem("morvane_routing_url", s), SERVICE);
  await page.getByRole("tab", { name: "Ruta" }).click();
  await drawAt(page, [A, B]);
  const far = (route) => {
    const [first, ...rest] = streetsThrough(asked(route.request().url()));
    return okAnswer([[first[0], first[1] + 0.045], ...rest]);  // 5 km north of the first point
  };
  const cases = [
    ["HTTP 500", (route) => route.fulfill({ status: 500, body: "{}" })],
    ["no answer within 8 s", () => { /* never answers */ }],
    ["a path starting 5 km away", (route) => route.fulfill(far(route))],
    ["not JSON", (route) => route.fulfill({ status: 200, body: "<html>" })],
    ["no route found", (route) => route.fulfill({ status: 200, body: '{"code": "NoRoute", "routes": []}' })],
    ["a point for a line", (route) => route.fulfill({ status: 200, body: '{"code": "Ok", "routes": [{"geometry": {"type": "Point", "coordinates": [-3.7, 40.4]}}]}' })],
    ["a point off the earth", (route) => route.fulfill(okAnswer([A, [-3.703, 140.4], B]))],
  ];
  const toggle = page.getByRole("switch", { name: "Seguir calles" });
  for (const [what, service] of cases) {
    page.service = service;
    await toggle.uncheck();
    await page.evaluate(() => { window.toastLog = []; });
    await toggle.check();
    const toasts = await toastShown(page, FAILED, 30_000);
    assert.deepEqual(toasts, [{ text: FAILED, error: true }], what);
    assert.equal(await page.evaluate(() => morvane.page.streetPath), null, what);
    assert.equal(await page.getByText("Buscando calles…").count(), 0, what);
  }
  assert.equal(await lineAt(page, [(A[0] + B[0]) / 2, (A[1] + B[1]) / 2]), true, "straight legs");

  // More points than one request takes: nothing is asked.
  const asks = page.requests.length;
  page.service = (route) => route.fulfill(okAnswer(streetsThrough(asked(route.request().url()))));
  await page.evaluate(() => { window.toastLog = []; });
  const track = '<gpx><trk><trkseg>' + Array.from({ length: 101 }, (_, i) => `<trkpt lat="40.41" lon="${(-3.7 + i * 1e-4).toFixed(4)}"/>`).join("") + "</trkseg></trk></gpx>";
  const transfer = await page.evaluateHandle((t) => {
    const data = new DataTransfer();
    data.items.add(new File([t], "larga.gpx"));
    return data;
  }, track);
  await page.dispatchEvent("#map", "drop", { dataTransfer: transfer });
  await toastShown(page, "No se pudo seguir las calles con más de 100 puntos: se usarán líneas rectas");
  assert.equal(page.requests.length, asks);
  assert.equal(await page.evaluate(() => morvane.page.streetPath), null);
  await page.context().close();
});
