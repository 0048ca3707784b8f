// The routing service's address: kept in the browser, changed in the settings sheet. By default
// FOSSGIS's public OSRM servers, whose usage policy allows light interactive use such as one
// request per edit of a route, sent by the browser with its own Referer.
import { node } from "./page.js";
import { toast } from "./api.js";

export const DEFAULT_SERVICE = "https://routing.openstreetmap.de/routed-{modo}";
const SERVICE_KEY = "morvane_routing_url";

// The address as stored, or the default; "{modo}" stands for foot, bike or car.
export function serviceBase() {
  return localStorage.getItem(SERVICE_KEY) || DEFAULT_SERVICE;
}

// Stores an address (trimmed, without a trailing slash), or throws the user's text for a bad one.
function setServiceBase(text) {
  const base = text.trim().replace(/\/+$/, "");
  let url = null;
  try { url = new URL(base.replaceAll("{modo}", "foot")); } catch { /* not an address */ }
  if (!url || (url.protocol !== "http:" && url.protocol !== "https:")) {
    throw new Error("La dirección del servicio de rutas tiene que empezar por http:// o https://");
  }
  localStorage.setItem(SERVICE_KEY, base);
  return base;
}

// The settings sheet's row: the address, saved when the field changes, and a way back to the default.
export function serviceSetting() {
  const field = node("input", { id: "routingUrl", type: "text", inputmode: "url", spellcheck: "false", autocomplete: "off", "aria-describedby": "routingHint" });
  field.value = serviceBase();
  field.addEventListener("change", () => {
    try {
      field.value = setServiceBase(field.value);
      field.removeAttribute("aria-invalid");
      toast("Servicio de rutas guardado");
    } catch (e) {
      field.setAttribute("aria-invalid", "true");
      toast(e.message, true);
    }
  });
  const reset = node("button", { class: "btn small", type: "button", text: "Restablecer", onclick: () => {
    localStorage.removeItem(SERVICE_KEY);
    field.value = DEFAULT_SERVICE;
    field.removeAttribute("aria-invalid");
    toast("Servicio de rutas restablecido");
  } });
  return node("div", { class: "setting routing" },
    node("div", {},
      node("label", { for: "routingUrl" }, node("b", { text: "Servicio de rutas" })),
      node("small", { id: "routingHint", text: "Lo usa «Seguir calles»: la dirección de un servidor OSRM, con {modo} donde va foot, bike o car." }),
      node("div", { class: "field-row" }, field, reset)));
}
