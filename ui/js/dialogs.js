// Dialogs: one at a time over a scrim. Opening one closes the one that is open. A dialog is modal
// for the keyboard and for screen readers too: it takes the focus, keeps Tab inside, makes the
// page behind it inert, and gives the focus back when it closes.
import { $, node, page } from "./page.js";
import { icon } from "./icons.js";

const FOCUSABLE = "button:not(:disabled), input:not(:disabled), a[href], [tabindex]:not([tabindex='-1'])";

// The control that had the focus before the first of a chain of dialogs opened (a tutorial opened
// from the onboarding, which comes back when the tutorial closes).
let origin = null;
let closing = false;

export function openDialog(kind, content, { wide = false, onClose = null, center = false } = {}) {
  const from = document.activeElement;
  if (!page.dialog && !closing) origin = from;
  closeDialog({ refocus: false });
  const box = $("dialog");
  box.className = "dialog" + (wide ? " wide" : "") + (center ? " center" : "");
  box.dataset.kind = kind;
  box.replaceChildren(...content);
  nameDialog();
  $("scrim").hidden = false;
  setBackgroundInert(true);
  page.dialog = { kind, onClose, returnTo: from };
  box.focus();
}

// New content for the open dialog, with the focus kept on the same control when it is still there.
export function replaceDialogContent(className, content) {
  const box = $("dialog");
  const focused = box.contains(document.activeElement) && document.activeElement !== box ? document.activeElement : null;
  box.className = className;
  box.replaceChildren(...content);
  nameDialog();
  if (focused) (sameControl(focused) || box).focus();
}

export function closeDialog({ refocus = true } = {}) {
  if (!page.dialog) return;
  const closed = page.dialog;
  const box = $("dialog");
  // Only a focus that was in the dialog (or nowhere) is moved; a user elsewhere stays there.
  const hadFocus = box.contains(document.activeElement) || document.activeElement === document.body;
  page.dialog = null;
  $("scrim").hidden = true;
  setBackgroundInert(false);
  box.replaceChildren();
  closing = true;
  try {
    if (closed.onClose) closed.onClose();
  } finally {
    closing = false;
  }
  if (refocus && hadFocus) giveFocusBack(closed.returnTo);
}

export const closeButton = () => node("button", { class: "icon-btn x", type: "button", "aria-label": "Cerrar", title: "Cerrar", onclick: closeDialog }, icon("close"));

function giveFocusBack(returnTo) {
  if (page.dialog) {
    // The close brought another dialog back (the onboarding under a tutorial).
    const again = returnTo && !returnTo.isConnected && sameControl(returnTo);
    if (again) again.focus();
    return;
  }
  const back = [returnTo, origin].find((e) => e && e.isConnected && e !== document.body && !e.closest("[inert]"));
  origin = null;
  (back || $("gear")).focus();
}

// The control of the open dialog that does what `gone` did: same kind, same text.
function sameControl(gone) {
  return [...$("dialog").querySelectorAll(FOCUSABLE)].find((e) => e.tagName === gone.tagName && e.textContent === gone.textContent) || null;
}

// Screen readers announce a dialog by its title.
function nameDialog() {
  const box = $("dialog"), title = box.querySelector("h2");
  if (title) {
    title.id = "dialog-title";
    box.setAttribute("aria-labelledby", "dialog-title");
  } else {
    box.removeAttribute("aria-labelledby");
  }
}

function setBackgroundInert(inert) {
  for (const e of document.body.children) if (e.id !== "scrim" && e.id !== "toast") e.inert = inert;
}

// Tab and Shift+Tab go round the dialog's controls.
function keepTabInside(e) {
  const controls = [...$("dialog").querySelectorAll(FOCUSABLE)].filter((c) => c.getClientRects().length);
  if (!controls.length) return e.preventDefault();
  const first = controls[0], last = controls[controls.length - 1], at = document.activeElement;
  const outside = !$("dialog").contains(at) || at === $("dialog");
  if (e.shiftKey && (at === first || outside)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && (at === last || (outside && at !== $("dialog")))) {
    e.preventDefault();
    first.focus();
  }
}

$("scrim").addEventListener("click", (e) => {
  if (e.target === $("scrim") && page.dialog && page.dialog.kind !== "onboard") closeDialog();
});
document.addEventListener("keydown", (e) => {
  if (!page.dialog) return;
  if (e.key === "Escape" && page.dialog.kind !== "onboard") closeDialog();
  else if (e.key === "Tab") keepTabInside(e);
});
