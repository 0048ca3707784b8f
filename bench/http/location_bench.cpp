// What a device call adds to a request: /api/location against an engine connected to the
// simulated iPhone (the DTX call, the saved location written to disk, the State answer), next to
// /api/status on the same server. And a route of 50,000 points accepted, from the request to its
// answer (reading, decoding and checking the body, starting the walk), next to Python's
// json.loads of the same body in the same run.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "base/socket.hpp"
#include "devsim/simulator.hpp"
#include "engine/engine.hpp"
#include "http/client.hpp"
#include "http/guard.hpp"
#include "http/mux.hpp"
#include "http/routes.hpp"
#include "http/server.hpp"
#include "readiness/readiness.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

constexpr EmbeddedFile kFiles[] = {{"ui/index.html", "<!doctype html>"}};

// One simulator, engine and server for the whole program; their tasks run until it exits.
struct World {
  devsim::Simulator sim;
  std::unique_ptr<Engine> engine;
  std::stop_source stop;
  Mux mux;
  std::unique_ptr<Server> server;
  std::string addr;

  World() {
    auto address = sim.start("127.0.0.1:0");
    if (!address) std::abort();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);  // before any device task reads it
    devsim::SimDeviceConfig device;
    device.udid = "00008110-000A1B2C3D4E5F60";
    if (!sim.addDevice(device)) std::abort();

    char dir[] = "/tmp/morvane-bench-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    EngineLinks links;
    links.devices = device::realDeviceServices();
    links.readiness = std::make_shared<Readiness>(*links.devices);
    links.timing.heartbeatPeriod = 1h;  // beats would share the hub with the measured calls
    engine = NewEngine(dir, std::move(links));
    engine->useNative = false;
    auto states = engine->Subscribe();
    if (!engine->StartTunnelManager(stop.get_token())) std::abort();
    std::thread([this] { engine->RunSupervisor(stop.get_token()); }).detach();
    while (!engine->Snapshot().connected) {
      pollfd p{states->fd(), POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) std::abort();
      while (states->poll()) {
      }
    }
    engine->Unsubscribe(states);

    addRoutes(mux, *engine, *EmbeddedDir::sub(kFiles, "ui"), {"bench", ""}, {});
    server = std::make_unique<Server>(guard(8765, mux.handler()));
    Fd listener = *listenTcp("127.0.0.1", 0);
    addr = "127.0.0.1:" + std::to_string(localPort(listener.get()));
    std::thread([this, l = std::move(listener)]() mutable { (void)server->serve(std::move(l)); }).detach();
  }
};

World& world() {
  static World* w = new World;  // never destroyed: the supervisor and server tasks use it to the end
  return *w;
}

void BM_LocationRoundTrip(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto r = request("POST", w.addr, "/api/location", R"({"lat":40.4168,"lon":-3.7038})", 5s);
    if (!r || r->status != 200) return st.SkipWithError("location request failed");
  }
}
BENCHMARK(BM_LocationRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StatusOnTheSameServer(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto r = request("GET", w.addr, "/api/status", "", 5s);
    if (!r || r->status != 200) return st.SkipWithError("status request failed");
  }
}
BENCHMARK(BM_StatusOnTheSameServer)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 50,000 points with four decimals, as a page or a GPX file sends them: some 890 KB.
const std::string& bigRoute() {
  static const std::string body = [] {
    std::string b = R"({"points":[)";
    for (int i = 0; i < 50000; ++i) {
      b += fmt::format("[{:.4f},{:.4f}],", 40.4 + (i % 1000) * 1e-4, -3.7 + i * 1e-5);
    }
    b.pop_back();
    return b + R"(],"speed_kmh":5})";
  }();
  return body;
}

void BM_Route50kAccepted(benchmark::State& st) {
  World& w = world();
  for (auto _ : st) {
    auto r = request("POST", w.addr, "/api/route", bigRoute(), 10s);
    if (!r || r->status != 200) return st.SkipWithError("route request failed");
    // Each route starts from none playing: replacing one would time the stop of the last.
    st.PauseTiming();
    (void)request("POST", w.addr, "/api/route/stop", "", 5s);
    st.ResumeTiming();
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * bigRoute().size()));
}
BENCHMARK(BM_Route50kAccepted)->UseRealTime()->Unit(benchmark::kMillisecond);

// The reference: Python decoding the same body, each load timed by Python itself.
void BM_PythonJsonLoadsReference(benchmark::State& st) {
  char path[] = "/tmp/morvane-bench-route-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return st.SkipWithError("mkstemp failed");
  ::close(fd);
  std::ofstream(path) << bigRoute();
  const std::string cmd = fmt::format(
      "python3 -c 'import json,sys,time;b=open(sys.argv[1]).read();"
      "[print(-(t:=time.perf_counter())+(json.loads(b),time.perf_counter())[1],flush=True) for _ in range({})]' {}",
      st.max_iterations, path);
  FILE* py = ::popen(cmd.c_str(), "r");
  for (auto _ : st) {
    double seconds = 0;
    if (!py || std::fscanf(py, "%lf", &seconds) != 1) {
      st.SkipWithError("python3 did not answer");
      break;
    }
    st.SetIterationTime(seconds);
  }
  if (py) ::pclose(py);
  ::unlink(path);
}
BENCHMARK(BM_PythonJsonLoadsReference)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane::http
