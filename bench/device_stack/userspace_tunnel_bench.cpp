// Tunnels through the userspace stack against morvane-devsim in packet mode (its own process,
// next to this program): tunnel up to the first location devsim accepts, a location round trip
// through the tunnel's proxy next to the same call on the loopback listener of a second devsim's
// hub in direct mode, bulk echo throughput through one tunnel, and the memory one more open
// tunnel costs this process.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>
#include <optional>
#include <string>
#include <utility>

#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/remote/rsd.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "engine/locsim.hpp"
#include "http/client.hpp"

namespace morvane {
namespace {

using nlohmann::json;
constexpr const char* kUdid = "00008110-000A1B2C3D4E5F60";
constexpr uint16_t kEchoPort = 7;
constexpr uint16_t kBasePort = 38100;  // clear of a running program's proxies

// morvane-devsim from this program's own folder, for the whole run. The packet-mode one is the
// multiplexer this program's tunnels use.
class Devsim {
 public:
  explicit Devsim(bool direct) {
    std::signal(SIGPIPE, SIG_IGN);  // as in the program: a gone peer fails a write
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) std::abort();
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/')) + "/morvane-devsim";
    int out[2];
    if (::pipe(out) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::execl(bin.c_str(), bin.c_str(), direct ? "-direct" : static_cast<char*>(nullptr), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[512] = {};
    if (!std::fgets(line, sizeof line, lines)) std::abort();
    std::smatch m;
    const std::string ready(line);
    if (!std::regex_search(ready, m, std::regex(R"(usbmux (\S+) control http://(\S+)/)"))) std::abort();
    if (!direct) ::setenv("USBMUXD_SOCKET_ADDRESS", m[1].str().c_str(), 1);
    control = m[2];
  }
  ~Devsim() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = http::request(method, control, path, body.is_null() ? "" : body.dump(), std::chrono::seconds(10));
    if (!r || r->status != 200) std::abort();
    return json::parse(r->body);
  }

  std::string control;

 private:
  pid_t pid_ = -1;
};

Devsim& devsim() {
  static Devsim d(false);
  return d;
}

Devsim& directDevsim() {
  static Devsim d(true);
  return d;
}

std::unique_ptr<device::TunnelManager> newManager() {
  devsim();
  device::TunnelManagerOptions options;
  options.basePort = kBasePort;
  return std::make_unique<device::TunnelManager>(std::make_shared<device::LockdownTunnelStarter>(), options);
}

// A manager with the first device's tunnel open, and that tunnel; none when it would not open.
std::pair<std::unique_ptr<device::TunnelManager>, std::optional<device::TunnelInfo>> openTunnel() {
  auto tm = newManager();
  (void)tm->update();
  auto t = tm->lookup(kUdid);
  return {std::move(tm), t};
}

HubEndpoint hubThrough(const device::TunnelInfo& t) {
  rsd::Options options;
  options.proxyPort = t.proxyPort;
  auto info = rsd::handshake(t.address, t.rsdPort, options);
  if (!info) std::abort();
  HubEndpoint hub;
  hub.host = t.address;
  hub.port = static_cast<uint16_t>(info->services.at("com.apple.instruments.dtservicehub"));
  hub.connect.proxyPort = t.proxyPort;
  return hub;
}

void BM_TunnelUpToFirstLocation(benchmark::State& state) {
  for (auto _ : state) {
    auto [tm, t] = openTunnel();
    if (!t) return state.SkipWithError("no tunnel");
    auto svc = NewLocationSimulation(hubThrough(*t));
    if (!svc || !(*svc)->SimulateLocation(40.4168, -3.7038)) return state.SkipWithError("no location");
    (*svc)->Close();
  }
  device::waitForDeviceTasks(Millis(10000));
}
BENCHMARK(BM_TunnelUpToFirstLocation)->Unit(benchmark::kMillisecond)->Iterations(10);

void locationRoundTrips(benchmark::State& state, const HubEndpoint& hub) {
  auto svc = NewLocationSimulation(hub);
  if (!svc) return state.SkipWithError(svc.error().text().c_str());
  for (auto _ : state) {
    if (!(*svc)->SimulateLocation(40.4168, -3.7038)) return state.SkipWithError("call failed");
  }
  (*svc)->Close();
}

void BM_LocationThroughProxy(benchmark::State& state) {
  auto [tm, t] = openTunnel();
  if (!t) return state.SkipWithError("no tunnel");
  locationRoundTrips(state, hubThrough(*t));
}
BENCHMARK(BM_LocationThroughProxy)->Unit(benchmark::kMicrosecond);

void BM_LocationDirect(benchmark::State& state) {
  const std::string address = directDevsim().call("GET", std::string("/devices/") + kUdid)["hub"]["address"];
  HubEndpoint hub;
  hub.host = address.substr(0, address.rfind(':'));
  hub.port = static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
  locationRoundTrips(state, hub);
}
BENCHMARK(BM_LocationDirect)->Unit(benchmark::kMicrosecond);

// Bytes go to devsim's echo service inside the tunnel and come back: each byte crosses the
// tunnel both ways.
void BM_BulkEchoThroughOneTunnel(benchmark::State& state) {
  auto [tm, t] = openTunnel();
  if (!t) return state.SkipWithError("no tunnel");
  net::ConnectOptions options;
  options.proxyPort = t->proxyPort;
  auto s = net::connectTcp(t->address, kEchoPort, options);
  if (!s) return state.SkipWithError(s.error().text().c_str());
  const std::string block(static_cast<size_t>(state.range(0)), 'x');
  std::string back;
  for (auto _ : state) {
    back.clear();
    auto writer = std::async(std::launch::async, [&] { return (*s)->writeAll(block); });
    const bool read = net::readExact(**s, block.size(), back).has_value();
    if (!writer.get() || !read) return state.SkipWithError("echo failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BulkEchoThroughOneTunnel)->Arg(4 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

// Resident memory this process gains per open tunnel (interface, link, proxy and their tasks),
// over ten devices.
void BM_MemoryPerOpenTunnel(benchmark::State& state) {
  constexpr int kDevices = 10;
  for (int i = 1; i < kDevices; ++i)
    devsim().call("POST", "/devices", {{"udid", "BENCH-" + std::to_string(i)}, {"product_version", "17.4.1"}});
  double perTunnel = 0;
  for (auto _ : state) {
    auto tm = newManager();
    const long before = residentKiB();
    (void)tm->update();
    perTunnel = static_cast<double>(residentKiB() - before) / kDevices;
  }
  for (int i = 1; i < kDevices; ++i) devsim().call("DELETE", "/devices/BENCH-" + std::to_string(i));
  state.counters["KiB_per_tunnel"] = perTunnel;
}
BENCHMARK(BM_MemoryPerOpenTunnel)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane
