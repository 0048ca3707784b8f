// From no session to the location service open on a device: the pairing daemon's tunnel first,
// the library's cable tunnel otherwise; service discovery, the hub, the published device.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include "base/duration_text.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "device/usb/usbmux.hpp"
#include "engine/connect_details.hpp"
#include "engine/engine.hpp"
#include "engine/tunnels_refreshed.hpp"
#include "engine/user_text.hpp"
#include "readiness/readiness.hpp"

namespace morvane {
namespace {

constexpr const char* kHubService = "com.apple.instruments.dtservicehub";
constexpr const char* kPairRecordsDir = "pairrecords";

Error wrapf(const Error& cause, std::string text) {
  return Error::wrapping(cause, std::move(text));
}

// Whether the version ("17.3.1") is one of those that have no tunnel over the cable without the
// system's own pairing service: before 17.4.
bool beforeCableTunnel(std::string_view version) {
  int parts[2] = {0, 0};
  const char* at = version.data();
  const char* end = version.data() + version.size();
  for (int& part : parts) {
    auto [next, ec] = std::from_chars(at, end, part);
    if (ec != std::errc()) return false;
    at = next < end && *next == '.' ? next + 1 : end;
  }
  return parts[0] == 17 && parts[1] < 4;
}

void refreshTunnels(device::DeviceServices& devices) {
  if (auto updated = devices.updateTunnels(); !updated)
    log::debug("no se pudieron actualizar los tuneles", {{"err", updated.error()}});
}

}  // namespace

struct Engine::Handshake {
  rsd::RsdInfo info;
  int port = 0;
};

Status Engine::StartTunnelManager(std::stop_token stop) {
  const std::string dir = joinPath(stateDir_, kPairRecordsDir);
  if (auto made = makeDirs(dir, 0755); !made)
    return fail(wrapf(made.error(), fmt::format("no se pudo crear {}: {}", dir, made.error().text())));
  auto manager = device::PairRecordManager::open(dir);
  if (!manager) return fail(wrapf(manager.error(), "gestor de emparejamiento: " + manager.error().text()));
  pairRecords.emplace(std::move(*manager));

  // The multiplexer's events and the tunnels' deaths say when something changed, and the manager
  // when a failed start may be tried again: nothing else needs a refresh. Without events the
  // device list is read every second.
  auto wakeups = tunnelWakeups;
  std::optional<Millis> period;
  if (auto watched = links_.devices->watchDevices([wakeups] { wakeups->post(TunnelWakeups::kChange); }); !watched) {
    log::debug("sin eventos del multiplexor, se consulta cada segundo", {{"err", watched.error()}});
    period = links_.timing.tunnelUpdatePeriod;
  }

  // The task holds the library, not the engine: nothing waits for it at the stop. Its first
  // refresh runs at once, so that a device attached at start is found by the first pass.
  tunnelsRefreshed = std::make_shared<TunnelsRefreshed>();
  std::thread([stop, devices = links_.devices, refreshed = tunnelsRefreshed, wakeups, period, life = lifeline] {
    const auto deadline = [&]() -> std::optional<SteadyTime> {
      if (period) return std::chrono::steady_clock::now() + *period;
      return devices->nextTunnelRetry();
    };
    for (bool first = true;; first = false) {
      const std::optional<unsigned> woken = wakeups->wait(stop, first ? std::chrono::steady_clock::now() : deadline());
      if (!woken) return;
      // Another task's refresh needs none of ours: only the deadline may have moved.
      if (!first && *woken == TunnelWakeups::kReplan) continue;
      refreshTunnels(*devices);
      refreshed->mark();
      life->with([&](Engine& e) {
        e.checkSessionTunnel();
        // A device plugged in, trusted or back, or a tunnel to replace, is seen to now rather
        // than at the supervisor's next period.
        if (*woken & TunnelWakeups::kChange) {
          e.endRebuildPause();
          e.supervisorNudge->nudge();
        }
      });
    }
  }).detach();
  return {};
}

Status Engine::Connect(bool force) {
  auto connected = connect(force);
  if (connected) return connected;
  log::info("conexion fallida", {{"err", connected.error()}});
  noteFailure(connected.error());
  emit();
  return fail(Error::wrapping(connected.error(), failureText(connected.error())));
}

Status Engine::connect(bool force) {
  std::lock_guard attempt(connMu);
  {
    std::lock_guard lock(mu);
    if (state.connected && !force) return {};
  }
  if (force) teardown();
  AttemptTrace trace;
  Status opened = openSession(trace);
  attemptHistory.add(std::move(trace).finish(opened));
  return opened;
}

Status Engine::openSession(AttemptTrace& trace) {
  device::DeviceServices& devices = *links_.devices;
  std::unique_ptr<NativeSession> nat;
  Error nativeErr(fmt::format("tunel nativo desactivado ({})", nativeOffFlag));
  trace.begin(ConnectStep::tunnel);  // the pairing daemon's; the cable's is timed again from its lookup
  if (useNative) {
    auto opened = links_.openNative();
    if (opened)
      nat = std::move(*opened);
    else
      nativeErr = opened.error();
  }
  auto closeNative = [&] {
    if (nat) nat->Close();
  };

  std::string udid, address;
  uint16_t proxyPort = 0;  // the library tunnel's local proxy when it is a userspace tunnel
  std::function<Result<std::vector<int>>()> ports;
  int attempts = 1;
  std::optional<Result<device::DeviceValues>> values;  // read over the cable only
  if (!nat) {
    log::debug("tunel nativo no disponible, se usa el tunel por cable", {{"err", nativeErr}});
    trace.begin(ConnectStep::mux);
    auto list = devices.listDevices();
    if (!list) {
      trace.failed(ConnectStep::mux, list.error().text());
      return fail(wrapf(list.error(),
                        fmt::format("listando dispositivos: {} (nativo: {})", list.error().text(), nativeErr.text())));
    }
    if (list->empty()) {
      trace.failed(ConnectStep::mux, listingDetail(*list));
      return fail(Error(fmt::format("ningun iPhone accesible (nativo: {})", nativeErr.text())).as(kErrNoIphone));
    }
    trace.ok(ConnectStep::mux, listingDetail(*list));
    udid = list->front().serialNumber;
    tracePairing(trace, udid);
    trace.begin(ConnectStep::tunnel);
    auto tunnel = devices.lookupTunnel(udid);
    if (!tunnel) {
      // A tunnel that just died (the session's loss is what brought us here) is replaced now
      // rather than at the tunnel task's next refresh.
      refreshTunnels(devices);
      tunnelWakeups->post(TunnelWakeups::kReplan);  // this refresh may have set a wait
      tunnel = devices.lookupTunnel(udid);
    }
    const bool tunnelUp = tunnel && !tunnel->address.empty();
    const std::optional<Error> startFailure = tunnelUp ? std::nullopt : devices.tunnelFailure(udid);
    if (tunnelUp)
      trace.ok(ConnectStep::tunnel, cableTunnelDetail(*tunnel, nativeErr));
    else
      trace.failed(ConnectStep::tunnel, missingTunnelDetail(startFailure, nativeErr));
    values = traceLockdown(trace, udid, tunnelUp || startFailure);
    if (!tunnelUp)
      return fail(noTunnel(list->front(), startFailure, values,
                           fmt::format("sin tunel para {}: nativo: {}", udid, nativeErr.text())));
    address = tunnel->address;
    if (tunnel->userspace) proxyPort = tunnel->proxyPort;
    ports = [port = tunnel->rsdPort]() -> Result<std::vector<int>> { return std::vector<int>{port}; };
  } else {
    udid = nat->Udid;
    address = nat->Address;
    ports = [n = nat.get()] { return n->RSDPorts(); };
    attempts = links_.timing.nativeAttempts;
    log::debug("usando el tunel nativo de macOS", {{"addr", address}});
    trace.ok(ConnectStep::tunnel, "túnel nativo del sistema a " + address);
    for (ConnectStep step : {ConnectStep::mux, ConnectStep::pairing, ConnectStep::lockdown})
      trace.skipped(step, "se usa el túnel nativo");
  }

  trace.begin(ConnectStep::discovery);
  std::vector<std::string> tried;
  auto shake = handshakeLoop(address, proxyPort, ports, attempts, tried);
  const std::string triedText = fmt::format("puertos probados: {}", fmt::join(tried, "; "));
  if (!shake) {
    trace.failed(ConnectStep::discovery, triedText);
    closeNative();
    return fail(shake.error().as(kErrHandshake));
  }
  trace.ok(ConnectStep::discovery, fmt::format("{}; servicios: {}", triedText, serviceNames(shake->info.services)));
  log::debug("handshake RSD correcto", {{"puerto", shake->port}});
  trace.begin(ConnectStep::hub);
  const auto hub = shake->info.services.find(kHubService);
  if (hub == shake->info.services.end()) {
    trace.failed(ConnectStep::hub, "no está entre los servicios ofrecidos");
    closeNative();
    return fail(kErrNoSimService);
  }
  trace.ok(ConnectStep::hub, fmt::format("ofrecido en el puerto {}", hub->second));

  trace.begin(ConnectStep::location);
  if (!nat) {
    // The location service is opened for the listed device only.
    auto list = devices.listDevices();
    if (!list) {
      trace.failed(ConnectStep::location, "relistando: " + list.error().text());
      return fail(wrapf(list.error(), "obteniendo dispositivo: " + list.error().text()));
    }
    if (std::ranges::none_of(*list, [&](const device::DeviceEntry& e) { return e.serialNumber == udid; })) {
      trace.failed(ConnectStep::location, "el dispositivo ya no está en la lista");
      return fail(Error(fmt::format("obteniendo dispositivo: usbmux: el dispositivo {} no esta en la lista", udid))
                      .as(kErrDeviceLeft));
    }
  }
  HubEndpoint endpoint;
  endpoint.host = address;
  endpoint.port = static_cast<uint16_t>(hub->second);
  endpoint.connect.proxyPort = proxyPort;
  auto service = links_.openLocation(endpoint);
  if (!service) {
    trace.failed(ConnectStep::location, service.error().text());
    closeNative();
    return fail(wrapf(service.error(), "servicio de simulacion: " + service.error().text()).as(kErrLocationOpen));
  }
  trace.ok(ConnectStep::location, "canal de simulación de ubicación abierto");

  const Device record = describeDevice(udid, nat.get(), values);
  const std::shared_ptr<LocationSimulation> opened = std::move(*service);
  std::shared_ptr<LocationSimulation> staleService;
  std::unique_ptr<NativeSession> staleNative;
  int64_t reconnects = 0;
  bool first = false;
  {
    std::lock_guard lock(mu);
    staleService = std::exchange(svc, opened);
    staleNative = std::exchange(native, std::move(nat));
    pacing.opened(links_.now());
    rebuildPauseEnd.reset();  // whoever opened it, the rebuild is done
    syncRecoveringLocked();
    state.connected = true;
    state.error.clear();
    state.setup.reset();
    state.device = record;
    first = !everConnected;
    everConnected = true;
    if (!first) reconnects = ++state.reconnects;
  }
  // Handles of a session that a failed beat marked broken are closed rather than leaked.
  if (staleService) staleService->Close();
  if (staleNative) staleNative->Close();
  watchSession(opened);
  if (first)
    log::info("conectado", {{"device", record.name}, {"ios", record.productVersion}});
  else
    log::debug("reconectado", {{"n", reconnects}});
  emit();
  if (record.link == "cable" && links_.readiness) links_.readiness->ensureWifiConnections(udid);
  return {};
}

void Engine::tracePairing(AttemptTrace& trace, const std::string& udid) {
  trace.begin(ConnectStep::pairing);
  if (auto record = links_.devices->readPairRecord(udid); record)
    trace.ok(ConnectStep::pairing, "registro de emparejamiento presente");
  else
    trace.failed(ConnectStep::pairing, record.error().text());
}

std::optional<Result<device::DeviceValues>> Engine::traceLockdown(AttemptTrace& trace, const std::string& udid,
                                                                  bool tunnelTried) {
  // A tunnel still starting holds the device's lockdown: asking it too would only wait.
  if (!tunnelTried) {
    trace.skipped(ConnectStep::lockdown, "el túnel aún está arrancando");
    return std::nullopt;
  }
  trace.begin(ConnectStep::lockdown);
  auto values = links_.devices->deviceValues(udid);
  if (values)
    trace.ok(ConnectStep::lockdown, deviceValuesDetail(*values));
  else
    trace.failed(ConnectStep::lockdown, values.error().text());
  return values;
}

Error Engine::noTunnel(const device::DeviceEntry& entry, const std::optional<Error>& why,
                       const std::optional<Result<device::DeviceValues>>& values, std::string text) {
  // A device on the network only never gets a tunnel from us: the cable is what it needs.
  if (entry.connectionType != device::kConnectionUsb) return Error(std::move(text)).as(kErrNetworkOnly);
  if (!why) return Error(std::move(text)).as(kErrNoTunnel);
  // Its start failed: an iOS without the cable tunnel fails every start, so it is worth asking.
  if (values && *values && beforeCableTunnel((*values)->productVersion))
    return Error::wrapping(*why, std::move(text)).as(kErrCableTooOld);
  return Error::wrapping(*why, std::move(text)).as(kErrNoTunnel);
}

Result<Engine::Handshake> Engine::handshakeLoop(const std::string& address, uint16_t proxyPort,
                                                const std::function<Result<std::vector<int>>()>& ports, int attempts,
                                                std::vector<std::string>& tried) {
  Error last(fmt::format("remoted no tiene conexiones con {}", address));
  for (int n = 1; n <= attempts; ++n) {
    if (n > 1) std::this_thread::sleep_for(links_.timing.handshakePause);
    auto candidates = ports();
    if (!candidates) {
      last = candidates.error();
      tried.push_back("lista de puertos: " + last.text());
      continue;
    }
    if (candidates->empty()) {
      last = Error(fmt::format("remoted no tiene conexiones con {}", address));
      tried.push_back("ningún puerto");
      continue;
    }
    for (int port : *candidates) {
      auto info = handshakeWithTimeout(address, port, links_.timing.handshakeLimit, proxyPort);
      if (info) {
        tried.push_back(fmt::format("{} respondió", port));
        return Handshake{std::move(*info), port};
      }
      log::debug("puerto descartado", {{"intento", n}, {"puerto", port}, {"err", info.error()}});
      tried.push_back(fmt::format("{}: {}", port, info.error().text()));
      last = info.error();
    }
  }
  return fail(wrapf(last, fmt::format("handshake RSD fallido en {}: {}", address, last.text())));
}

Result<rsd::RsdInfo> Engine::handshakeWithTimeout(const std::string& address, int port, Millis limit,
                                                  uint16_t proxyPort) {
  // The library's own limit is longer, so the answer at the limit is always ours; the abandoned
  // task still ends by itself.
  return runWithLimit<rsd::RsdInfo>(limit, Error(fmt::format("sin respuesta en {}", durationText(limit))),
                                    [devices = links_.devices, address, port, limit, proxyPort] {
                                      return devices->rsdHandshake(address, port, limit * 2, proxyPort);
                                    });
}

bool Engine::usbAttached(const std::string& udid) {
  auto list = links_.devices->listDevices();
  return list && std::ranges::any_of(*list, [&](const device::DeviceEntry& e) {
           return e.serialNumber == udid && e.connectionType == device::kConnectionUsb;
         });
}

Device Engine::describeDevice(const std::string& udid, const NativeSession* nat,
                              const std::optional<Result<device::DeviceValues>>& values) {
  Device d{udid, "iPhone", "?", "?", "cable"};
  auto take = [](std::string& field, const std::string& value) {
    if (!value.empty()) field = value;
  };
  if (nat) {
    take(d.name, nat->Name);
    take(d.productType, nat->Model);
    if (!usbAttached(udid)) d.link = "wifi";
  } else if (values && *values) {
    take(d.name, (*values)->deviceName);
    take(d.productType, (*values)->productType);
    take(d.productVersion, (*values)->productVersion);
  }
  return d;
}

void Engine::watchSession(const std::shared_ptr<LocationSimulation>& service) {
  service->onEnded([life = lifeline, ended = std::weak_ptr<LocationSimulation>(service)](const Status& why) {
    // Our own close (teardown, a clear) is not news.
    if (!why) life->with([&](Engine& e) { e.sessionLost(ended, why.error()); });
  });
}

void Engine::sessionLost(const std::weak_ptr<LocationSimulation>& ended, const Error& why) {
  Detached gone;
  {
    std::lock_guard lock(mu);
    // A session that was already replaced or torn down is nobody's concern any more.
    if (!svc || svc != ended.lock()) return;
    gone = detachLocked();
    state.error = userText(why.as(kErrSessionEnded));
    pauseRebuildLocked();
  }
  log::info("sesion perdida", {{"err", why}});
  gone.close();  // the service is already closed when the device ended it; not when its tunnel went
  emit();
  supervisorNudge->nudge();
}

void Engine::checkSessionTunnel() {
  std::weak_ptr<LocationSimulation> current;
  std::string udid;
  {
    std::lock_guard lock(mu);
    if (!svc || native || !state.device) return;
    current = svc;
    udid = state.device->udid;
  }
  if (!links_.devices->lookupTunnel(udid))
    sessionLost(current, Error(fmt::format("tunel cerrado para {}", udid)));
}

void Engine::noteFailure(const Error& err) {
  std::optional<Setup> diagnosed = links_.readiness ? links_.readiness->diagnose() : std::nullopt;
  if (!diagnosed && isError(err, kErrNoSimService)) diagnosed = Setup{kStepDevMode, ""};
  std::shared_ptr<const Setup> setup = diagnosed ? std::make_shared<const Setup>(*diagnosed) : nullptr;
  bool changed = false;
  {
    std::lock_guard lock(mu);
    changed = static_cast<bool>(setup) != static_cast<bool>(state.setup) || (setup && *setup != *state.setup);
    state.setup = std::move(setup);
    state.error = failureText(err);
  }
  if (!changed) return;
  emit();
  // What the device lacked may be what the user just fixed (trusted it, switched Developer Mode
  // on): its tunnel is tried again now rather than after the wait its failures earned.
  links_.devices->retryTunnels();
  tunnelWakeups->post(TunnelWakeups::kRetry);
}

std::string Engine::failureText(const Error& err) const {
  if (muxUnreachableText && isError(err, device::kErrMuxUnavailable)) return muxUnreachableText();
  return userText(err);
}

void Engine::Detached::close() {
  if (service) service->Close();
  if (native) native->Close();
}

Engine::Detached Engine::detachLocked() {
  state.connected = false;
  state.device.reset();
  return {std::move(svc), std::move(native)};
}

void Engine::teardown() {
  Detached gone;
  {
    std::lock_guard lock(mu);
    gone = detachLocked();
  }
  gone.close();
}

void Engine::Disconnect() {
  stopMovement();
  {
    std::lock_guard lock(mu);
    desired_.reset();
  }
  saveDesired();
  // No pass may reconnect before the disconnected State is out, or a page could never see it.
  std::lock_guard attempt(connMu);
  teardown();
  emit();
}

}  // namespace morvane
