// Calls to the program's API and the one-line messages (toasts) that report them.
import { $ } from "./page.js";
import { NOT_ANSWERING } from "./texts.js";

const TOAST_TIME = 3200;

// A call that got no answer at all fails with the user's text; the browser's own goes to the console.
export async function reach(path, init) {
  try {
    return await fetch("/api/" + path, init);
  } catch (e) {
    console.warn("/api/" + path + ":", e);
    throw new Error(NOT_ANSWERING);
  }
}

export async function api(path, body, method = "POST") {
  const init = { method };
  if (method !== "GET" && body !== undefined) {
    init.headers = { "Content-Type": "application/json" };
    init.body = JSON.stringify(body);
  }
  const answer = await reach(path, init);
  let data = {};
  try { data = await answer.json(); } catch { data = {}; }
  if (!data || typeof data !== "object") data = {};
  if (!answer.ok || data.error) throw new Error(data.error || "HTTP " + answer.status);
  return data;
}

// #toast is a live region from the start (hidden only to the eye), so screen readers announce
// each text put into it: politely as a status, at once as an alert when it is an error. A region
// that changes its kind and its text at once is not announced, so a toast that follows an error
// still on screen keeps the alert; the region turns back into a status when it empties.
let toastTimer = 0;
export function toast(text, error = false) {
  const t = $("toast");
  if (error) t.setAttribute("role", "alert");
  t.textContent = text;
  t.className = error ? "error" : "";
  t.hidden = false;
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    t.hidden = true;
    t.textContent = "";
    t.setAttribute("role", "status");
  }, TOAST_TIME);
}
export const toastError = (e) => toast(e.message, true);
