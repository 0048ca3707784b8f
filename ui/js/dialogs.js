// Dialogs: one at a time over a scrim. Opening one closes the one that is open.
import { $, node, page } from "./page.js";
import { icon } from "./icons.js";

export function openDialog(kind, content, { wide = false, onClose = null, center = false } = {}) {
  closeDialog();
  const box = $("dialog");
  box.className = "dialog" + (wide ? " wide" : "") + (center ? " center" : "");
  box.dataset.kind = kind;
  box.replaceChildren(...content);
  $("scrim").hidden = false;
  page.dialog = { kind, onClose };
}

export function closeDialog() {
  if (!page.dialog) return;
  const closing = page.dialog;
  page.dialog = null;
  $("scrim").hidden = true;
  $("dialog").replaceChildren();
  if (closing.onClose) closing.onClose();
}

export const closeButton = () => node("button", { class: "icon-btn x", type: "button", "aria-label": "Cerrar", title: "Cerrar", onclick: closeDialog }, icon("close"));

$("scrim").addEventListener("click", (e) => {
  if (e.target === $("scrim") && page.dialog && page.dialog.kind !== "onboard") closeDialog();
});
document.addEventListener("keydown", (e) => {
  if (e.key === "Escape" && page.dialog && page.dialog.kind !== "onboard") closeDialog();
});
