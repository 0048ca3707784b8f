// The engine against the simulated iPhone, in one process: how long a plugged-in device takes to
// show as connected, and what a location call through the engine costs next to the same call on
// a bare location-simulation session. The engine's periods are shortened to a few milliseconds,
// so the plug figure is the work of one connection (tunnel, discovery, hub, device values) plus
// at most one tunnel tick and one supervisor pass.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <stop_token>
#include <thread>

#include "devsim/simulator.hpp"
#include "engine/engine.hpp"
#include "readiness/readiness.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kUdid = "00008110-000A1B2C3D4E5F60";
constexpr Millis kTick{5};
constexpr Millis kWaitLimit{10000};

// One simulator and one engine for the whole program; their tasks run until it exits.
struct World {
  devsim::Simulator sim;
  std::unique_ptr<Engine> engine;
  std::stop_source stop;

  World() {
    auto address = sim.start("127.0.0.1:0");
    if (!address) std::abort();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);  // before any device task reads it
    devsim::SimDeviceConfig device;
    device.udid = kUdid;
    device.plugged = false;
    if (!sim.addDevice(device)) std::abort();

    char dir[] = "/tmp/morvane-bench-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    EngineLinks links;
    links.devices = device::realDeviceServices();
    links.readiness = std::make_shared<Readiness>(*links.devices);
    links.timing.tunnelUpdatePeriod = kTick;
    links.timing.supervisorPeriod = kTick;
    links.timing.heartbeatPeriod = 1h;  // beats would share the hub with the measured calls
    engine = NewEngine(dir, std::move(links));
    engine->useNative = false;
    if (!engine->StartTunnelManager(stop.get_token())) std::abort();
    std::thread([this] { engine->RunSupervisor(stop.get_token()); }).detach();
  }

  void plug(bool plugged) {
    (void)sim.updateDevice(kUdid, [&](devsim::SimDeviceConfig& c) { c.plugged = plugged; });
  }

  bool waitConnected(StateQueue& q, bool wanted) {
    const auto deadline = Clock::now() + kWaitLimit;
    if (engine->Snapshot().connected == wanted) return true;
    for (;;) {
      while (auto s = q.poll())
        if (s->connected == wanted) return true;
      const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{q.fd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

  // Connected once; later benchmarks reuse the session.
  bool connected() {
    auto q = engine->Subscribe();
    plug(true);
    const bool ok = waitConnected(*q, true);
    engine->Unsubscribe(q);
    return ok;
  }
};

World& world() {
  static World* w = new World;  // never destroyed: the supervisor and tunnel tasks use it to the end
  return *w;
}

void BM_PlugToConnected(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    // Unplugged and forgotten, with the tunnel gone, so the next plug starts from nothing.
    w.plug(false);
    w.engine->Disconnect();
    if (!w.sim.tunnels().waitOpenTunnels(kUdid, 0, kWaitLimit)) return st.SkipWithError("tunnel never closed");
    auto q = w.engine->Subscribe();
    if (!w.waitConnected(*q, false)) return st.SkipWithError("still connected");

    const auto began = Clock::now();
    w.plug(true);
    const bool ok = w.waitConnected(*q, true);
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - began).count());
    w.engine->Unsubscribe(q);
    if (!ok) return st.SkipWithError("never connected");
  }
}
BENCHMARK(BM_PlugToConnected)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

// A transient SetLocation (no file written) through the engine: guarded call on its own task,
// state update, emit.
void BM_EngineSetLocation(benchmark::State& st) {
  World& w = world();
  if (!w.connected()) return st.SkipWithError("never connected");
  for (auto _ : st) {
    if (!w.engine->SetLocation(true, 40.4168, -3.7038)) return st.SkipWithError("SetLocation failed");
  }
}
BENCHMARK(BM_EngineSetLocation)->Unit(benchmark::kMicrosecond);

// A session of its own to the engine's hub, or none when it cannot be opened.
std::shared_ptr<LocationSimulation> bareSession(World& w) {
  const auto hub = w.sim.hub(kUdid);
  HubEndpoint endpoint;
  endpoint.host = hub->host;
  endpoint.port = hub->port;
  auto opened = NewLocationSimulation(endpoint);
  return opened ? std::shared_ptr<LocationSimulation>(std::move(*opened)) : nullptr;
}

// The same call on a session of its own to the same hub: what the engine adds is the difference.
void BM_BareSimulateLocation(benchmark::State& st) {
  auto svc = bareSession(world());
  if (!svc) return st.SkipWithError("no session");
  for (auto _ : st) {
    if (!svc->SimulateLocation(40.4168, -3.7038)) return st.SkipWithError("SimulateLocation failed");
  }
  svc->Close();
}
BENCHMARK(BM_BareSimulateLocation)->Unit(benchmark::kMicrosecond);

// The bare call on a task of its own with the engine's limit, as every engine call runs: this
// separates the cost of the per-call task from the rest of the engine's path.
void BM_BareSimulateLocationOnATaskOfItsOwn(benchmark::State& st) {
  auto svc = bareSession(world());
  if (!svc) return st.SkipWithError("no session");
  const EngineTiming timing;
  for (auto _ : st) {
    auto sent = runWithLimit<void>(timing.callLimit, Error("timeout"),
                                   [svc] { return svc->SimulateLocation(40.4168, -3.7038); });
    if (!sent) return st.SkipWithError("SimulateLocation failed");
  }
  svc->Close();
}
BENCHMARK(BM_BareSimulateLocationOnATaskOfItsOwn)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane
