// The page's fixed texts and places (each place with the name of its icon), and the few that differ where the computer is not a Mac.
import { page } from "./page.js";

export const PRESETS = [
  ["statue", "Nueva York", "Times Square", 40.7580, -73.9855],
  ["eiffel", "París", "Torre Eiffel", 48.8584, 2.2945],
  ["pagoda", "Tokio", "Shibuya", 35.6595, 139.7005],
  ["bridge", "San Francisco", "Golden Gate", 37.8199, -122.4783],
  ["wheel", "Londres", "London Eye", 51.5033, -0.1196],
  ["temple", "Roma", "Coliseo", 41.8902, 12.4922],
];

export const STEPS = [
  { id: "connect", title: "Conecta el iPhone al Mac con un cable", text: "Solo la primera vez. Después funciona por Wi-Fi." },
  { id: "trust", title: "Desbloquéalo y pulsa «Confiar»", text: "Te pedirá el código del iPhone.", tutorial: "trust" },
  { id: "devmode", title: "Activa el Modo de desarrollador", text: "Ajustes › Privacidad y seguridad. Se hace una vez.", tutorial: "devmode" },
];

export const STEP_TEXTS = {
  connect: ["Conecta tu iPhone", "Buscando tu iPhone…"],
  trust: ["Pulsa «Confiar» en el iPhone", "Esperando a que pulses «Confiar» en el iPhone…"],
  devmode: ["Activa el Modo de desarrollador", "Esperando a que actives el Modo de desarrollador…"],
  unsupported: ["iOS no compatible", ""],
  finishing: ["Conectando…", "Casi está: terminando de conectar…"],
};

// When the program does not answer: the status row, and the message of any call that failed for it.
export const GONE_STATUS = "Morvane no responde";
export const NOT_ANSWERING = "Morvane no responde. Comprueba que sigue abierto.";

// What to check when a connection does not finish by itself.
export const FINISHING_CHECK = "Si no avanza, comprueba que el cable está bien conectado, que el iPhone está desbloqueado y que pulsaste «Confiar».";

export const TUTORIALS = {
  devmode: {
    title: "Activa el Modo de desarrollador",
    lead: "Es el interruptor que Apple pone para herramientas como Morvane. Se activa una vez y se queda así.",
    list: ["Ajustes › Privacidad y seguridad", "Al final: Modo de desarrollador", "Activar, reiniciar y confirmar"],
    note: "¿No ves la opción? Deja el iPhone enchufado unos segundos con Morvane abierto: la hacemos aparecer. Si sigue sin salir, desenchúfalo y vuelve a enchufarlo.",
    done: "Ya lo he activado",
  },
  trust: {
    title: "Confía en este Mac",
    lead: "Al enchufarlo, el iPhone pregunta si este Mac es de confianza. Sin eso no deja conectar.",
    list: ["Desbloquea el iPhone con el cable puesto", "Pulsa «Confiar»", "Introduce tu código"],
    note: "",
    done: "Hecho",
  },
};

// Where the page runs on Linux, the computer is not a Mac.
const ON_LINUX = {
  "Conecta el iPhone al Mac con un cable": "Conecta el iPhone al ordenador con un cable",
  "Confía en este Mac": "Confía en este ordenador",
  "Al enchufarlo, el iPhone pregunta si este Mac es de confianza. Sin eso no deja conectar.":
    "Al enchufarlo, el iPhone pregunta si este ordenador es de confianza. Sin eso no deja conectar.",
  "Arrancar con el Mac": "Arrancar al iniciar sesión",
  "Listo: Morvane arrancará con el Mac": "Listo: Morvane arrancará al iniciar sesión",
};
export const say = (text) => (page.cfg.platform === "linux" && ON_LINUX[text]) || text;
