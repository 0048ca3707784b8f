// The guided first connection: the steps dialog, the dialog of an iPhone too old, and the
// animated tutorials of the steps that have one.
import { node, page } from "./page.js";
import { icon } from "./icons.js";
import { api } from "./api.js";
import { FINISHING_CHECK, STEPS, STEP_TEXTS, TUTORIALS, say } from "./texts.js";
import { closeButton, closeDialog, openDialog, replaceDialogContent } from "./dialogs.js";
import { currentStep, drawStatus } from "./status.js";

let retrying = false;  // "Reintentar ahora" waits for its answer

export function renderOnboarding() {
  const { state, dialog } = page;
  // A gone program has no steps to offer; the status row says what happened.
  if (state.connected || page.onboardDismissed || page.gone) {
    if (dialog && dialog.kind === "onboard") closeDialog();
    return;
  }
  if (!state.setup && !state.error && !page.forceOnboard) return;
  if (dialog && dialog.kind !== "onboard") return;
  const step = currentStep();
  const content = step === "unsupported" ? unsupportedContent() : stepsContent(step);
  if (dialog && dialog.kind === "onboard") {
    replaceDialogContent("dialog" + (step === "unsupported" ? " center" : ""), content);
  } else {
    openDialog("onboard", content, { center: step === "unsupported" });
  }
  if (step === "devmode" && !page.devmodeShown) {
    page.devmodeShown = true;
    openTutorial("devmode");
  }
}

function unsupportedContent() {
  const detail = (page.state.setup && page.state.setup.detail) || "una versión antigua de iOS";
  return [
    node("div", { class: "big" }, icon("phone")),
    node("h2", { text: "Este iPhone necesita actualizarse" }),
    node("p", { class: "lead", text: "Tiene " + detail + ". Morvane funciona con iOS 17 o posterior. " +
      "Actualízalo en Ajustes › General › Actualización de software y vuelve a conectarlo." }),
    node("button", { class: "btn primary", type: "button", text: "Cerrar", onclick: () => { page.onboardDismissed = true; closeDialog(); } }),
  ];
}

function stepsContent(step) {
  let at = STEPS.findIndex((s) => s.id === step);
  if (at < 0) at = 0;
  const allDone = step === "finishing";
  const items = STEPS.map((s, i) => {
    const done = allDone || i < at, current = !allDone && i === at;
    return node("li", { class: done ? "done" : current ? "current" : "" },
      node("span", { class: "num" }, done ? icon("check") : String(i + 1)),
      node("div", {}, node("b", { text: say(s.title) }), node("small", { text: s.text }),
        current && s.tutorial ? node("button", { class: "btn small", type: "button", text: "Ver cómo", onclick: () => openTutorial(s.tutorial) }) : null));
  });
  const texts = STEP_TEXTS[step] || ["", "Buscando tu iPhone…"];
  const message = node("div", {}, texts[1]);
  // The engine's error is the user's own text: what happened and what to do.
  if (step === "finishing") message.append(node("small", { text: page.state.error }), node("small", { text: FINISHING_CHECK }));
  const retry = node("button", { class: "btn", type: "button", text: retrying ? "Buscando…" : "Reintentar ahora", onclick: async () => {
    retrying = true;
    retry.disabled = true;
    retry.textContent = "Buscando…";
    try { await api("connect"); } catch { /* the event stream shows the outcome */ }
    retrying = false;
    retry.disabled = false;
    retry.textContent = "Reintentar ahora";
  } });
  retry.disabled = retrying;
  return [
    node("h2", { text: "Conecta tu iPhone" }),
    node("p", { class: "lead", text: "Tres pasos y lo tienes. Morvane detecta cada uno solo." }),
    node("ol", { class: "steps" }, ...items),
    node("div", { class: "waiting" }, node("div", { class: "spinner" }), message),
    node("div", { class: "buttons" },
      node("button", { class: "btn", type: "button", text: "Explorar el mapa", onclick: () => { page.onboardDismissed = true; closeDialog(); drawStatus(); } }),
      retry),
  ];
}

export function openTutorial(kind) {
  const t = TUTORIALS[kind];
  const reopenOnboarding = !!page.dialog && page.dialog.kind === "onboard";
  const phone = node("div", { class: "phone" });
  let player = null;
  openDialog("tutorial", [
    closeButton(),
    node("div", { class: "tutorial" }, phone, node("div", {},
      node("h2", { text: say(t.title) }),
      node("p", { class: "lead", text: say(t.lead) }),
      node("ol", {}, ...t.list.map((item) => node("li", { text: item }))),
      t.note ? node("p", { class: "note", text: t.note }) : null,
      node("button", { class: "btn primary", type: "button", text: t.done, onclick: closeDialog }))),
  ], { wide: true, onClose: () => {
    if (player) player.stop();
    if (reopenOnboarding) renderOnboarding();
  } });
  const QZPhone = window.QZPhone;
  player = kind === "devmode" ? QZPhone.devmode(phone) : QZPhone.trust(phone, { computer: page.cfg.platform === "linux" ? "ordenador" : "Mac" });
}
