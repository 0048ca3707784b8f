// The settings sheet: start at login, the device, help, and closing the program.
import { $, deviceName, node, page } from "./page.js";
import { api, reach, toast, toastError } from "./api.js";
import { GONE_STATUS, say } from "./texts.js";
import { closeButton, closeDialog, openDialog } from "./dialogs.js";
import { renderOnboarding } from "./onboarding.js";
import { closeStreamForGood } from "./events.js";
import { serviceSetting } from "./routingservice.js";
import { reportSetting } from "./report.js";

$("gear").addEventListener("click", openSettings);

async function openSettings() {
  let auto = { enabled: false, agent: false };
  try {
    const answer = await fetch("/api/autostart");
    const data = await answer.json();
    if (answer.ok) auto = { enabled: data.enabled === true, agent: data.agent === true };
  } catch { /* shown as off */ }

  const box = node("input", { type: "checkbox" });
  box.checked = auto.enabled;
  box.addEventListener("change", async () => {
    const enabled = box.checked;
    try {
      const answer = await api("autostart", { enabled });
      toast(answer.closing ? "Arranque automático desactivado. Morvane se cierra."
        : enabled ? say("Listo: Morvane arrancará con el Mac") : "Arranque automático desactivado");
    } catch (e) {
      box.checked = !enabled;
      toastError(e);
    }
  });

  const device = page.gone ? null : page.state.connected
    ? node("button", { class: "btn small", type: "button", text: "Desconectar", onclick: async () => {
      try { await api("disconnect"); } catch { /* same as done */ }
      closeDialog();
      page.onboardDismissed = true;
    } })
    : node("button", { class: "btn small", type: "button", text: "Ver pasos", onclick: () => {
      closeDialog();
      page.onboardDismissed = false;
      page.forceOnboard = true;
      renderOnboarding();
    } });
  const support = page.cfg.support_url
    ? node("button", { class: "btn small", type: "button", text: "Hablar con soporte", onclick: async () => {
      try {
        await api("open", { url: page.cfg.support_url });
        toast("Se ha abierto el chat de soporte en tu navegador");
      } catch { /* nothing to tell */ }
    } })
    : null;
  const footer = auto.agent
    ? node("p", { class: "hint", text: "Con el arranque automático activo, Morvane no se cierra." })
    : node("button", { class: "btn danger", type: "button", text: "Cerrar Morvane", onclick: quit });

  openDialog("settings", [
    closeButton(),
    node("h2", { text: "Ajustes" }),
    // A label row: its text names the checkbox, and a click on it ticks the box.
    node("label", { class: "setting" }, node("div", {}, node("b", { text: say("Arrancar con el Mac") }),
      node("small", { text: "Siempre listo, sin tener que abrirlo." })), box),
    node("div", { class: "setting" }, node("div", {}, node("b", { text: "iPhone" }), node("small", { text: page.gone ? GONE_STATUS : deviceLabel() || "Sin conectar" })), device),
    serviceSetting(),
    node("div", { class: "setting" }, node("div", {}, node("b", { text: "Ayuda" }), node("small", { text: "Versión " + (page.cfg.version || "") })), support),
    reportSetting(),
    node("div", { class: "footer" }, footer, node("button", { class: "btn", type: "button", text: "Listo", onclick: closeDialog })),
  ]);
}

function deviceLabel() {
  const { state } = page;
  if (!state.connected || !state.device) return "";
  const d = state.device, parts = [deviceName(), d.link === "wifi" ? "Wi-Fi" : "cable"];
  if (d.product_version && d.product_version !== "?") parts.push("iOS " + d.product_version);
  return parts.join(" · ");
}

async function quit() {
  try {
    await reach("quit", { method: "POST" });
  } catch (e) {
    return toastError(e);
  }
  closeStreamForGood();
  document.body.replaceChildren(node("p", { class: "closed", text: "Morvane está cerrado. Puedes cerrar esta pestaña." }));
}
