// Two looping tutorials played on a drawn iPhone: switching on Developer Mode, and trusting the
// computer. Built from plain elements so they weigh nothing, stay sharp and carry real text; the
// script brings its own style sheet, so it works unchanged on any page.
//
//   const player = QZPhone.devmode(container);   // or QZPhone.trust(container, { computer: "ordenador" })
//   player.stop();
(function () {
  "use strict";

  const CSS = `
.qzp{display:flex;flex-direction:column;align-items:center;gap:14px;user-select:none;-webkit-user-select:none;
  font:13px/1.35 -apple-system,BlinkMacSystemFont,"SF Pro Text",system-ui,sans-serif;color:#f5f5f7}
.qzp *{box-sizing:border-box}
.qzp-phone{position:relative;width:230px;aspect-ratio:9/19.2;border-radius:38px;padding:9px;
  background:linear-gradient(145deg,#5b5e66,#2a2c31 45%,#44474e);box-shadow:0 18px 40px rgba(0,0,0,.55),inset 0 0 0 2px #1b1c20}
.qzp-screen{position:relative;width:100%;height:100%;border-radius:30px;overflow:hidden;background:#000;text-align:left}
.qzp-island{position:absolute;top:8px;left:50%;width:66px;height:19px;margin-left:-33px;border-radius:10px;background:#000;z-index:9}
.qzp-view{position:absolute;inset:0;overflow:hidden;background:#000;transition:transform .45s ease,opacity .45s ease}
.qzp-scroll{transition:transform 1s ease-in-out}
.qzp-dim{position:absolute;inset:0;background:rgba(0,0,0,.45);opacity:0;transition:opacity .25s;z-index:4;pointer-events:none}
.qzp-dim.qzp-on{opacity:1}
.qzp-alerts{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;z-index:5;pointer-events:none}
.qzp-alert{width:76%;border-radius:14px;background:rgba(44,44,46,.97);text-align:center;overflow:hidden;
  animation:qzp-alert-in .25s ease-out}
@keyframes qzp-alert-in{from{transform:scale(1.12);opacity:0}to{transform:scale(1);opacity:1}}
.qzp-alert h4{margin:14px 12px 4px;font-size:12px;font-weight:600}
.qzp-alert p{margin:0 12px 12px;font-size:10.5px;color:#d1d1d6}
.qzp-abtns{display:flex;border-top:1px solid #48484a}
.qzp-abtn{flex:1;padding:9px 4px;font-size:12px;color:#0a84ff}
.qzp-abtn+.qzp-abtn{border-left:1px solid #48484a}
.qzp-target.qzp-abtn{font-weight:600}
.qzp-finger{position:absolute;left:0;top:0;width:34px;height:34px;margin:-17px 0 0 -17px;border-radius:50%;
  background:rgba(255,255,255,.55);box-shadow:0 0 0 2px rgba(255,255,255,.35);opacity:0;z-index:8;pointer-events:none;
  transition:transform .6s ease-in-out,opacity .2s}
.qzp-finger.qzp-on{opacity:1}
.qzp-ripple{position:absolute;width:14px;height:14px;margin:-7px 0 0 -7px;border-radius:50%;border:2px solid #fff;z-index:7;
  pointer-events:none;animation:qzp-ripple .6s ease-out forwards}
@keyframes qzp-ripple{from{transform:scale(1);opacity:.9}to{transform:scale(5);opacity:0}}
.qzp-hl:not(.qzp-switch){background-color:rgba(10,132,255,.35)!important}
.qzp-cap{min-height:3.2em;max-width:300px;text-align:center;font-size:15px}
.qzp-cap small{display:block;margin-top:3px;font-size:12.5px;color:#8e8e93}
.qzp-dots{display:flex;gap:6px}
.qzp-dot{width:7px;height:7px;padding:0;border:0;border-radius:4px;background:#48484a;cursor:pointer;transition:width .25s,background .25s}
.qzp-dot.qzp-dot-on{width:20px;background:#0a84ff}
@media (prefers-reduced-motion:reduce){.qzp *{transition:none!important;animation:none!important}}
.qzp-home,.qzp-lock{position:absolute;inset:0;background:linear-gradient(160deg,#1e3c8c,#2c6fd6 45%,#6aa8ff)}
.qzp-grid{display:grid;grid-template-columns:repeat(4,1fr);gap:14px 6px;padding:48px 10px 0}
.qzp-app{display:flex;flex-direction:column;align-items:center;gap:3px;font-size:8.5px;color:#fff;border-radius:10px}
.qzp-app i{display:flex;align-items:center;justify-content:center;width:36px;height:36px;border-radius:9px;font-style:normal;font-size:21px;color:#fff}
.qzp-settings{position:absolute;inset:0;background:#000;padding:38px 8px 0}
.qzp-settings::before{content:"";position:absolute;top:0;left:0;right:0;height:34px;background:#000;z-index:1}
.qzp-title{margin:2px 4px 8px;font-size:21px;font-weight:700}
.qzp-title-s{margin:0 0 14px;text-align:center;font-size:12px;font-weight:600}
.qzp-back{margin:0 0 4px;color:#0a84ff;font-size:11.5px}
.qzp-lens{width:10px;height:10px;vertical-align:-1px}
.qzp-search{margin:0 0 12px;padding:5px 8px;border-radius:8px;background:#1c1c1e;color:#8e8e93;font-size:11px}
.qzp-group{margin:0 0 14px;border-radius:10px;background:#1c1c1e;overflow:hidden}
.qzp-head{margin:0 6px 4px;font-size:9.5px;color:#8e8e93;text-transform:uppercase}
.qzp-row{display:flex;align-items:center;gap:6px;height:30px;padding:0 7px;font-size:11px}
.qzp-row+.qzp-row{border-top:1px solid #2c2c2e}
.qzp-ic{width:18px;height:18px;border-radius:5px;flex:none}
.qzp-lbl{flex:1;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.qzp-val{color:#8e8e93}
.qzp-chev{color:#5a5a5e;font-size:14px}
.qzp-switch{position:relative;width:34px;height:20px;border-radius:10px;background:#39393d;transition:background .25s}
.qzp-switch::after{content:"";position:absolute;top:2px;left:2px;width:16px;height:16px;border-radius:50%;background:#fff;transition:transform .25s}
.qzp-switch.qzp-on{background:#30d158}
.qzp-switch.qzp-on::after{transform:translateX(14px)}
.qzp-note{margin:0 6px;font-size:9.5px;color:#8e8e93}
.qzp-boot{position:absolute;inset:0;display:flex;align-items:center;justify-content:center;background:#000}
.qzp-spin{width:30px;height:30px;border-radius:50%;border:3px solid #333;border-top-color:#ddd;animation:qzp-spin 1s linear infinite}
@keyframes qzp-spin{to{transform:rotate(360deg)}}
.qzp-lock{display:flex;flex-direction:column;align-items:center;padding-top:48px;color:#fff}
.qzp-date{font-size:11px;font-weight:500}
.qzp-time{font-size:54px;font-weight:600;line-height:1.1}
.qzp-swipe{position:absolute;bottom:26px;left:0;right:0;text-align:center;font-size:9.5px;opacity:.85}
.qzp-done{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:8px;
  padding:0 18px;background:#000;text-align:center}
.qzp-check{display:flex;align-items:center;justify-content:center;width:58px;height:58px;border-radius:50%;background:#30d158;
  color:#fff;font-size:32px;transform:scale(0);transition:transform .35s cubic-bezier(.3,1.6,.5,1)}
.qzp-check.qzp-pop{transform:scale(1)}
.qzp-done b{font-size:17px}
.qzp-done span{font-size:10.5px;color:#8e8e93}
.qzp-code{position:absolute;inset:0;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:14px;
  background:rgba(0,0,0,.88);z-index:6;font-size:12px}
.qzp-pins{display:flex;gap:9px}
.qzp-pin{width:10px;height:10px;border-radius:50%;border:1.5px solid #fff}
.qzp-pin.qzp-fill{background:#fff}
`;

  const PUSH_IN = 2;          // animation frames before a new screen starts sliding
  const OLD_VIEW_LIFE = 460;  // ms until the slid-out screen is removed
  const SCROLL_TIME = 1050;   // ms a scroll adds before the tap
  const CODE_TIME = 1100;     // ms the passcode adds to a step
  const TAP_PRESS = 680;      // ms from the start of a tap to the press
  const TAP_RELEASE = 160;
  const AFTER_TAP = 700;
  const RIPPLE_LIFE = 700;
  const CODE_FIRST_PIN = 180, CODE_PIN_STEP = 150, CODE_LIFE = 1350;
  const CHECK_POP = 450;

  function injectStyle() {
    if (document.getElementById("qzp-css")) return;
    const style = document.createElement("style");
    style.id = "qzp-css";
    style.textContent = CSS;
    document.head.appendChild(style);
  }

  // --- Screens (fixed texts of our own, so markup is built from strings) ---

  function row(color, label, value, extra) {
    return `<div class="qzp-row${extra || ""}"><i class="qzp-ic" style="background:${color}"></i>` +
      `<span class="qzp-lbl">${label}</span>${value ? `<span class="qzp-val">${value}</span>` : ""}<span class="qzp-chev">›</span></div>`;
  }
  const group = (rows) => `<div class="qzp-group">${rows.join("")}</div>`;

  // Symbols are drawn, not typed: a font without them would show empty boxes.
  const GEAR = '<svg viewBox="0 0 24 24" width="26" height="26" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round">' +
    '<circle cx="12" cy="12" r="6"/><circle cx="12" cy="12" r="2.2"/>' +
    '<path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9 7 7M17 17l2.1 2.1M4.9 19.1 7 17M17 7l2.1-2.1"/></svg>';
  const LENS = '<svg class="qzp-lens" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round">' +
    '<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.5 15.5 21 21"/></svg>';
  const CHECK = '<svg viewBox="0 0 24 24" width="32" height="32" fill="none" stroke="#fff" stroke-width="3" stroke-linecap="round" ' +
    'stroke-linejoin="round"><path d="M6 12.5l4 4 8-9"/></svg>';

  const APPS = [
    ["FaceTime", "#30d158", ""], ["Calendario", "#fff", ""], ["Fotos", "#ff9f0a", ""], ["Cámara", "#8e8e93", ""],
    ["Mail", "#0a84ff", ""], ["Notas", "#ffd60a", ""], ["Recordat.", "#f2f2f7", ""], ["Mapas", "#64d2ff", ""],
    ["Podcasts", "#bf5af2", ""], ["App Store", "#0a84ff", ""], ["Tiempo", "#5ac8fa", ""], ["Ajustes", "#8e8e93", GEAR],
  ];

  const SCREENS = {
    home: () => `<div class="qzp-home"><div class="qzp-grid">${APPS.map(([name, color, symbol]) =>
      `<div class="qzp-app${symbol ? " qzp-tap" : ""}"><i style="background:${color}">${symbol}</i>${name}</div>`).join("")}</div></div>`,
    settings: () => `<div class="qzp-settings"><div class="qzp-scroll">
      <div class="qzp-title">Ajustes</div><div class="qzp-search">${LENS} Buscar</div>
      ${group([row("#0a84ff", "Wi-Fi", "Casa"), row("#0a84ff", "Bluetooth", "Sí"), row("#30d158", "Datos móviles")])}
      ${group([row("#8e8e93", "General"), row("#0a84ff", "Accesibilidad"), row("#0a84ff", "Pantalla y brillo"), row("#ff375f", "Sonidos")])}
      ${group([row("#30d158", "Face ID y código"), row("#ff453a", "Emergencia SOS"), row("#0a84ff", "Privacidad y seguridad", "", " qzp-tap")])}
      ${group([row("#0a84ff", "App Store"), row("#30b0c7", "Cartera")])}
    </div></div>`,
    privacy: () => `<div class="qzp-settings"><div class="qzp-scroll">
      <div class="qzp-back">‹ Ajustes</div><div class="qzp-title">Privacidad y seguridad</div>
      ${group([row("#0a84ff", "Localización", "Sí"), row("#ff9f0a", "Rastreo")])}
      ${group([row("#8e8e93", "Contactos"), row("#ff453a", "Calendarios"), row("#ff9f0a", "Recordatorios"), row("#bf5af2", "Fotos"),
        row("#0a84ff", "Bluetooth"), row("#ff9f0a", "Micrófono"), row("#8e8e93", "Cámara")])}
      <div class="qzp-head">Seguridad</div>
      ${group([row("#5e5ce6", "Modo de desarrollador", "No", " qzp-tap"), row("#0a84ff", "Modo de aislamiento", "No")])}
      <div style="height:240px"></div>
    </div></div>`,
    devmode: () => `<div class="qzp-settings">
      <div class="qzp-back">‹ Privacidad</div><div class="qzp-title-s">Modo de desarrollador</div>
      <div class="qzp-group"><div class="qzp-row"><span class="qzp-lbl">Modo de desarrollador</span><span class="qzp-switch qzp-tap"></span></div></div>
      <div class="qzp-note">Permite usar herramientas de desarrollo, como la simulación de ubicación, con este iPhone.</div>
    </div>`,
    boot: () => `<div class="qzp-boot"><div class="qzp-spin"></div></div>`,
    lock: () => `<div class="qzp-lock"><div class="qzp-date">lunes, 5 de octubre</div><div class="qzp-time">9:41</div></div>`,
    home2: () => `<div class="qzp-lock"><div class="qzp-date">lunes, 5 de octubre</div><div class="qzp-time">9:41</div>` +
      `<div class="qzp-swipe">Desliza hacia arriba para desbloquear</div></div>`,
    done: () => `<div class="qzp-done"><div class="qzp-check">${CHECK}</div><b>Listo</b>` +
      `<span>Vuelve a Morvane: tu iPhone aparecerá conectado en unos segundos.</span></div>`,
  };

  const ALERTS = {
    restart: ["Activar el modo de desarrollador", "Para activarlo, el iPhone tiene que reiniciarse.", [["Cancelar"], ["Reiniciar", true]]],
    confirm: ["¿Activar el modo de desarrollador?", "Permite usar herramientas de desarrollo con este iPhone.", [["Cancelar"], ["Activar", true]]],
    trust: ["¿Confiar en este ordenador?", "Tus ajustes y datos serán accesibles desde este ordenador al estar conectado.",
      [["Confiar", true], ["No confiar"]]],
  };

  // --- Scripts ---

  const ALERT_TARGET = ".qzp-abtn.qzp-target";

  function devmodeScript() {
    return [
      { cap: "Abre <b>Ajustes</b>", screen: "home", tapSel: ".qzp-tap", wait: 1900 },
      { cap: "Baja y entra en <b>Privacidad y seguridad</b>", screen: "settings", scroll: 118, tapSel: ".qzp-tap", wait: 2600 },
      { cap: "Al final, toca <b>Modo de desarrollador</b>", small: "¿No aparece? Morvane lo activa en cuanto conectas el cable.",
        screen: "privacy", scroll: 205, tapSel: ".qzp-tap", wait: 2900 },
      { cap: "Activa el interruptor", screen: "devmode", tapSel: ".qzp-switch",
        after: (p) => p.view().querySelector(".qzp-switch")?.classList.add("qzp-on"), wait: 1900 },
      { cap: "Pulsa <b>Reiniciar</b>", alert: "restart", tapSel: ALERT_TARGET, wait: 2100 },
      { cap: "El iPhone se reinicia", small: "Tarda menos de un minuto.", screen: "boot", wait: 2000 },
      { cap: "Desbloquéalo y pulsa <b>Activar</b>", small: "Te pedirá el código del iPhone.", screen: "lock", alert: "confirm",
        tapSel: ALERT_TARGET, code: true, wait: 3000 },
      { cap: "Listo", screen: "done", wait: 2600 },
    ];
  }

  function trustScript(computer) {
    return [
      { cap: "Enchufa el iPhone y desbloquéalo", screen: "home2", wait: 1800 },
      { cap: "Pulsa <b>Confiar</b>", screen: "home", alert: "trust", tapSel: ALERT_TARGET, wait: 2300 },
      { cap: "Introduce tu código", small: "Solo se hace una vez por " + computer + ".", code: true, wait: 2400 },
    ];
  }

  // --- Player ---

  function el(tag, cls, html) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (html) e.innerHTML = html;
    return e;
  }

  function play(container, steps) {
    injectStyle();
    const root = el("div", "qzp");
    const phone = el("div", "qzp-phone");
    const screen = el("div", "qzp-screen");
    const dim = el("div", "qzp-dim");
    const alerts = el("div", "qzp-alerts");
    const finger = el("div", "qzp-finger");
    const cap = el("div", "qzp-cap");
    const dots = el("div", "qzp-dots");
    screen.append(el("div", "qzp-island"), dim, alerts, finger);
    phone.append(screen);
    root.append(phone, cap, dots);
    // The drawn phone is a picture; the caption says what it shows, and is read out as it changes.
    phone.setAttribute("aria-hidden", "true");
    cap.setAttribute("aria-live", "polite");
    // Whoever asks for less motion gets each step as a still picture, moved on only by the dots.
    const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    container.replaceChildren(root);

    let index = 0;
    let timers = [];  // [kind, id]
    let current = null;  // the screen view in front
    let stopped = false;

    const later = (ms, fn) => {
      const id = setTimeout(() => { if (!stopped) fn(); }, ms);
      timers.push(["t", id]);
    };
    const nextFrame = (fn) => {
      const id = requestAnimationFrame(() => { if (!stopped) fn(); });
      timers.push(["f", id]);
    };
    const cancelAll = () => {
      for (const [kind, id] of timers) kind === "t" ? clearTimeout(id) : cancelAnimationFrame(id);
      timers = [];
    };

    const dotButtons = steps.map((_, i) => {
      const b = el("button", "qzp-dot");
      b.type = "button";
      b.setAttribute("aria-label", "Paso " + (i + 1) + " de " + steps.length);
      b.addEventListener("click", () => { if (!stopped) enter(i); });
      dots.append(b);
      return b;
    });

    function showScreen(name) {
      // Views left behind by a jump in mid-slide go at once.
      for (const v of screen.querySelectorAll(".qzp-view")) if (v !== current) v.remove();
      const view = el("div", "qzp-view", SCREENS[name]());
      view.dataset.screen = name;
      view.style.transform = "translateX(100%)";
      screen.insertBefore(view, dim);
      const previous = current;
      current = view;
      if (still) {
        view.style.transform = "";
        if (previous) previous.remove();
        return;
      }
      const slide = (left) => {
        if (left > 1) return nextFrame(() => slide(left - 1));
        view.style.transform = "translateX(0)";
        if (previous) {
          previous.style.transform = "translateX(-30%)";
          previous.style.opacity = "0.4";
        }
      };
      nextFrame(() => slide(PUSH_IN));
      if (previous) later(OLD_VIEW_LIFE, () => previous.remove());
    }

    function showAlert(name) {
      alerts.replaceChildren();
      dim.classList.toggle("qzp-on", !!name);
      if (!name) return;
      const [title, text, buttons] = ALERTS[name];
      alerts.append(el("div", "qzp-alert", `<h4>${title}</h4><p>${text}</p><div class="qzp-abtns">` +
        buttons.map(([label, target]) => `<div class="qzp-abtn${target ? " qzp-target" : ""}">${label}</div>`).join("") + "</div>"));
    }

    function moveFinger(x, y) {
      finger.style.transform = `translate(${x}px,${y}px)`;
    }

    function tap(selector) {
      const target = current?.querySelector(selector) || alerts.querySelector(selector);
      if (!target) return;
      const box = screen.getBoundingClientRect(), t = target.getBoundingClientRect();
      const x = t.left + t.width / 2 - box.left, y = t.top + t.height / 2 - box.top;
      if (!finger.classList.contains("qzp-on")) {
        finger.style.transition = "none";
        moveFinger(x, y + 70);
        void finger.offsetWidth;  // the start point is laid out before the movement begins
        finger.style.transition = "";
      }
      nextFrame(() => {
        finger.classList.add("qzp-on");
        moveFinger(x, y);
      });
      later(TAP_PRESS, () => {
        finger.style.transform += " scale(0.72)";
        target.classList.add("qzp-hl");
        const ripple = el("div", "qzp-ripple");
        ripple.style.left = x + "px";
        ripple.style.top = y + "px";
        screen.append(ripple);
        later(RIPPLE_LIFE, () => ripple.remove());
        later(TAP_RELEASE, () => moveFinger(x, y));
      });
    }

    function showCode() {
      dim.classList.remove("qzp-on");
      alerts.replaceChildren();
      finger.classList.remove("qzp-on");
      const overlay = el("div", "qzp-code", "<div>Introduce el código</div><div class=\"qzp-pins\">" +
        "<i class=\"qzp-pin\"></i>".repeat(6) + "</div>");
      screen.append(overlay);
      overlay.querySelectorAll(".qzp-pin").forEach((pin, k) =>
        later(CODE_FIRST_PIN + CODE_PIN_STEP * k, () => pin.classList.add("qzp-fill")));
      later(CODE_LIFE, () => overlay.remove());
    }

    function enter(n) {
      cancelAll();
      index = ((n % steps.length) + steps.length) % steps.length;
      const step = steps[index];
      dotButtons.forEach((b, i) => {
        b.classList.toggle("qzp-dot-on", i === index);
        if (i === index) b.setAttribute("aria-current", "step");
        else b.removeAttribute("aria-current");
      });
      cap.innerHTML = step.cap + (step.small ? `<small>${step.small}</small>` : "");
      // What a cancelled step left half done.
      screen.querySelectorAll(".qzp-ripple,.qzp-code").forEach((e) => e.remove());

      if (step.screen) showScreen(step.screen);
      showAlert(step.alert);
      finger.classList.remove("qzp-on");
      if (still) return showStill(step);

      let t0 = (step.screen ? 520 : 200) + (step.alert ? 300 : 0);
      if (step.scroll) {
        later(t0, () => { current.querySelector(".qzp-scroll").style.transform = `translateY(-${step.scroll}px)`; });
        t0 += SCROLL_TIME;
      }
      if (step.tapSel) {
        later(t0, () => tap(step.tapSel));
        if (step.after) later(t0 + AFTER_TAP, () => step.after(api));
      }
      if (step.code) later(step.tapSel ? t0 + 1000 : t0, showCode);
      if (step.screen === "done") later(CHECK_POP, () => current.querySelector(".qzp-check").classList.add("qzp-pop"));
      later(step.wait + (step.scroll ? SCROLL_TIME : 0) + (step.code ? CODE_TIME : 0), () => enter(index + 1));
    }

    // The step as it looks once its movements are over: scrolled, its target marked, switched on.
    function showStill(step) {
      if (step.scroll) current.querySelector(".qzp-scroll").style.transform = `translateY(-${step.scroll}px)`;
      const target = step.tapSel && (current?.querySelector(step.tapSel) || alerts.querySelector(step.tapSel));
      if (target) target.classList.add("qzp-hl");
      if (step.after) step.after(api);
      if (step.screen === "done") current.querySelector(".qzp-check").classList.add("qzp-pop");
    }

    const api = { view: () => current };
    enter(0);
    return {
      stop() {
        stopped = true;
        cancelAll();
      },
    };
  }

  window.QZPhone = {
    devmode: (container) => play(container, devmodeScript()),
    trust: (container, options) => play(container, trustScript((options && options.computer) || "Mac")),
  };
})();
