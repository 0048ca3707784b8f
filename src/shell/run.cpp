#include "shell/run.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "base/flags.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/socket.hpp"
#include "base/stop_signals.hpp"
#include "device/trace/trace_files.hpp"
#include "engine/engine.hpp"
#include "http/api.hpp"
#include "http/guard.hpp"
#include "http/mux.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "shell/alive.hpp"
#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/browser.hpp"
#include "shell/port.hpp"
#include "shell/simulated_iphone.hpp"
#include "shell/state_dir.hpp"
#include "ui/web_files.hpp"

#ifndef MORVANE_APP_VERSION
#error "the build sets MORVANE_APP_VERSION"
#endif
#ifndef MORVANE_SUPPORT_URL
#define MORVANE_SUPPORT_URL ""
#endif

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr auto kShutdownLimit = 3s;
constexpr auto kBrowserDelay = 300ms;

http::ShellLinks shellLinks(Autostart& autostart) {
  http::ShellLinks links;
  links.inAgent = [&autostart] { return autostart.inAgent(); };
  links.autostartEnabled = [&autostart] { return autostart.enabled(); };
  links.autostartOn = [&autostart] { return autostart.on(); };
  links.autostartOff = [&autostart] { return autostart.off(); };
  links.removeAutostartFile = [&autostart] { autostart.forget(); };
  links.quitSoon = quitSoon;
  links.soon = soon;
  links.openURL = openBrowser;
  return links;
}

// Opened before any tunnel or DTX connection, and never closed: a task still at work while the
// process exits may still hand it a packet.
trace::TraceFiles* startTrace(const AppFlags& flags) {
  auto files =
      trace::TraceFiles::open(flags.traceDir, flags.traceFull ? trace::Precision::full : trace::Precision::rounded);
  if (!files) {
    log::error("no se pudo crear la traza; indica con -trace un directorio en el que puedas escribir",
               {{"dir", flags.traceDir}, {"err", files.error()}});
    exitNow(1);
  }
  trace::install(files->get());
  log::info("traza activada", {{"paquetes", (*files)->packetPath()}, {"dtx", (*files)->dtxPath()}});
  return files->release();
}

void waitForStop(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait(lock, stop, [] { return false; });
}

}  // namespace

AppFlags parseAppFlags(const std::vector<std::string>& args) {
  AppFlags f;
  FlagSet set(args.empty() ? "morvane" : args[0]);
  set.intFlag(&f.port, "port", kDefaultPort, "puerto local de la interfaz", kPortRange);
  set.boolFlag(&f.verbose, "v", false, "log detallado");
  set.boolFlag(&f.noOpen, "no-open", false, "no abrir el navegador al arrancar (modo servicio)");
  set.boolFlag(&f.usbOnly, "usb-only", false, "no usar el tunel de macOS; solo cable");
  set.boolFlag(&f.sim, "sim", false, "usa un iPhone simulado (sin cable ni iPhone)");
  set.boolFlag(&f.version, "version", false, "muestra la versión y sale");
  set.stringFlag(&f.traceDir, "trace", "",
                 "guarda en este directorio una traza para enviar a soporte: los paquetes del túnel\n"
                 "(tunnel-<hora>.pcapng, se abre con Wireshark) y los mensajes DTX (dtx-<hora>.log);\n"
                 "las coordenadas se redondean a 3 decimales (unos 100 m) en los dos ficheros.\n"
                 "Con el túnel de macOS los paquetes no pasan por Morvane: solo hay registro DTX");
  set.boolFlag(&f.traceFull, "trace-full", false, "con -trace, guarda las coordenadas exactas");
  parseFlagsOrExit(set, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  return f;
}

std::string versionText() {
  return "morvane " MORVANE_APP_VERSION;
}

void run(const AppFlags& flags) {
  log::setLevel(flags.verbose ? log::Level::Debug : log::Level::Info);

  const std::string addr = fmt::format("127.0.0.1:{}", flags.port);
  const std::string url = "http://" + addr + "/";
  const int port = static_cast<int>(flags.port);  // within kPortRange: the flag parser saw to it
  auto listener = listenTcp("127.0.0.1", port);
  if (!listener) {
    if (morvaneAlive(addr)) {
      log::info("Morvane ya está abierto; se muestra su ventana", {{"url", url}});
      if (!flags.noOpen) openBrowser(url);
      return;
    }
    log::error("el puerto está ocupado por otro programa", {{"addr", addr}, {"err", listener.error()}});
    exitNow(1);
  }

  const std::string dir = defaultStateDir();
  if (auto st = makeDirs(dir, 0755); !st) {
    log::error("no se pudo crear el directorio de estado", {{"dir", dir}, {"err", st.error()}});
    exitNow(1);
  }

  static trace::TraceFiles* traceFiles = flags.traceDir.empty() ? nullptr : startTrace(flags);

  // Started before the engine: the device libraries read where the multiplexer is at first use.
  static std::unique_ptr<SimulatedIphone> simulated;
  if (flags.sim) simulated = SimulatedIphone::start();

  // The one engine of the process: handlers, streams and the supervisor hold references to it
  // until exit.
  static std::unique_ptr<Engine> engine = NewEngine(dir, realEngineLinks());
  // A simulated iPhone stands for the cable: a real device behind the system's tunnel must not
  // take its place.
  engine->useNative = !flags.usbOnly && !flags.sim;
  if (flags.sim) {
    engine->nativeOffFlag = "-sim";
    engine->muxUnreachableText = [] { return simulated->unreachableText(); };
  }
  engine->LoadDesired();

  std::stop_source stop;
  stopOnSignals(stop);

  auto ui = EmbeddedDir::sub(webFiles(), "ui");
  if (!ui) {
    log::error("interfaz embebida ilegible", {{"err", ui.error()}});
    exitNow(1);
  }

  static std::unique_ptr<Autostart> autostart = platformAutostart();
  static http::Mux mux;
  http::addRoutes(mux, *engine, *ui, {MORVANE_APP_VERSION, MORVANE_SUPPORT_URL}, shellLinks(*autostart));
  static http::Server server(http::guard(port, mux.handler()));

  std::thread([listener = std::move(*listener), url]() mutable {
    log::info("interfaz disponible", {{"url", url}});
    auto st = server.serve(std::move(listener));
    if (!st && !isError(st.error(), http::kErrServerClosed)) {
      log::error("el servidor se detuvo", {{"err", st.error()}});
      exitNow(1);
    }
  }).detach();

  // Serving comes first: no request needs the pairing identity (made and written to disk on a
  // first start) nor the device watcher, and a request that reaches for a device finds none yet.
  if (auto started = engine->StartTunnelManager(stop.get_token()); !started) {
    log::error("no se pudo arrancar el gestor de tuneles", {{"err", started.error()}});
    exitNow(1);
  }
  std::thread([token = stop.get_token()] { engine->RunSupervisor(token); }).detach();
  // A simulated iPhone that does not come up is published now, not at the supervisor's next pass.
  if (simulated) simulated->whenFailed([] { (void)engine->Connect(false); });
  log::info("supervisor arrancado, buscando dispositivo", {{"estado", dir}});

  onAppReopen([url] { openBrowser(url); });
  if (!flags.noOpen) {
    std::thread([url] {
      std::this_thread::sleep_for(kBrowserDelay);
      openBrowser(url);
    }).detach();
  }

  waitForStop(stop.get_token());

  log::info("cerrando");
  if (!server.shutdown(kShutdownLimit)) log::warn("la interfaz tenía conexiones abiertas al cerrar");
  // The movement's last point becomes the saved one, so the next start puts the phone there.
  engine->StopRoute();
  engine->StopWalk();
  if (simulated) simulated->stop();
  if (traceFiles) traceFiles->drain();
}

}  // namespace morvane
