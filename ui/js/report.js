// The settings sheet's support report: the program's own plain-text diagnosis, copied to the
// clipboard for the user to paste into a message. Where the browser refuses the clipboard, the text
// is shown selected in a box under the button, to copy by hand.
import { node, page } from "./page.js";
import { reach, toast } from "./api.js";

const COPIED = "Informe copiado. Pégalo en tu mensaje a soporte.";

async function fetchReport() {
  const answer = await reach("diagnostics", { method: "GET" });
  if (!answer.ok) throw new Error("No se pudo preparar el informe. Prueba otra vez en unos segundos.");
  return answer.text();
}

// Safari keeps the click's permission to write only while the write starts inside the click, so
// the clipboard gets a promise of the text rather than the text after the wait.
async function copyToClipboard(text) {
  if (!navigator.clipboard) throw new Error("sin portapapeles");
  if (window.ClipboardItem) {
    const blob = text.then((t) => new Blob([t], { type: "text/plain" }));
    return navigator.clipboard.write([new ClipboardItem({ "text/plain": blob })]);
  }
  return navigator.clipboard.writeText(await text);
}

export function reportSetting() {
  const button = node("button", { class: "btn small", type: "button", text: "Copiar informe" });
  const row = node("div", { class: "setting report" },
    node("div", {},
      node("b", { text: "Informe para soporte" }),
      node("small", { id: "reportHint", text: "Cómo va la conexión con el iPhone, sin datos privados, para pegarlo en tu mensaje." })),
    button);
  button.setAttribute("aria-describedby", "reportHint");

  button.addEventListener("click", async () => {
    row.querySelector("textarea")?.remove();
    button.disabled = true;
    button.textContent = "Preparando…";
    const text = fetchReport();
    try {
      await copyToClipboard(text);
      toast(COPIED);
    } catch (e) {
      let report = null;
      try { report = await text; } catch (failed) {
        toast(failed.message, true);
      }
      if (report !== null) showForHandCopy(row, report, e);
    } finally {
      button.disabled = false;
      button.textContent = "Copiar informe";
    }
  });
  return row;
}

function showForHandCopy(row, report, why) {
  console.warn("portapapeles no disponible:", why);
  const box = node("textarea", { readonly: "", rows: "8", spellcheck: "false", "aria-label": "Informe para soporte" });
  box.value = report;
  row.append(box);
  box.focus();
  box.select();
  const keys = page.cfg.platform === "linux" ? "Ctrl+C" : "⌘C";
  toast(`El navegador no deja copiar: el informe está seleccionado, cópialo con ${keys}.`);
}
