// Route files given to the page, and the route the page then holds.

import { connected, mapReady, openPage } from "./harness.mjs";

export const FIXTURE_POINTS = [[-3.7038, 40.4168], [-3.702, 40.4168], [-3.702, 40.41815]];  // route.gpx, route.kml
export const FIXTURE_TIMES = [0, 30, 60.5];  // route.gpx

// Gives the page a file by its "Abrir archivo" button, or by dropping it on the map.
export async function giveFile(page, how, name, text) {
  if (how === "open") {
    const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.getByRole("button", { name: "Abrir archivo" }).click()]);
    return chooser.setFiles({ name, mimeType: "application/octet-stream", buffer: Buffer.from(text) });
  }
  // A number is a file of that many bytes, made in the page rather than sent to it.
  const transfer = await page.evaluateHandle(([n, t]) => {
    const data = new DataTransfer();
    data.items.add(new File([typeof t === "number" ? new Uint8Array(t) : t], n));
    return data;
  }, [name, text]);
  await page.dispatchEvent("#map", "drop", { dataTransfer: transfer });
}

// The route as the page holds it (run in the page).
export const routeNow = () => ({ points: morvane.page.waypoints, times: morvane.page.routeTimes, street: morvane.page.streetPath });

// A page on the "Ruta" pane, its map and the device ready.
export async function routePage({ browser, app }) {
  const page = await openPage(browser, app);
  await Promise.all([mapReady(page), connected(page)]);
  await page.getByRole("tab", { name: "Ruta" }).click();
  return page;
}
