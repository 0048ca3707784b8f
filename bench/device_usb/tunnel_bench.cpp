// Tunnels against the simulated device on a UNIX socket: one whole tunnel start (lockdown
// handshake, StartService, TLS on the service connection, CDTunnel handshake) and close, and
// the manager's steady update when its one tunnel is already up (the cost of every tick).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "base/socket.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "devsim/usb/tunnel_service.hpp"

namespace morvane::devsim {
namespace {

constexpr const char* kUdid = "00008030-001A2B3C4D5E6F70";
constexpr Millis kDrainLimit{10000};

// One simulator for the whole program: key generation is not what is measured.
class Sim {
 public:
  Sim() {
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto address = sim_.start("UNIX:" + dir_ + "/mux.sock");
    if (!address) std::abort();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);
    SimDeviceConfig c;
    c.udid = kUdid;
    if (!sim_.devices().add(c)) std::abort();
    TunnelSetup setup;
    setup.rsdPort = 58783;  // never connected to here
    tunnels_.configure(kUdid, setup);
  }
  ~Sim() {
    sim_.stop();
    device::waitForDeviceTasks(kDrainLimit);
    ::rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
  UsbSim sim_;
  TunnelService tunnels_{sim_};
};

Sim& sim() {
  static Sim s;
  return s;
}

void BM_TunnelStart(benchmark::State& state) {
  sim();
  device::LockdownTunnelStarter starter;
  for (auto _ : state) {
    auto tunnel = starter.start(kUdid, device::kTunnelStartLimit, device::kTunnelBasePort + 1);
    if (!tunnel) state.SkipWithError(tunnel.error().text().c_str());
  }
}
BENCHMARK(BM_TunnelStart)->Unit(benchmark::kMillisecond);

void BM_TunnelUpdateSteady(benchmark::State& state) {
  sim();
  device::TunnelManager manager(std::make_shared<device::LockdownTunnelStarter>());
  if (!manager.update() || !manager.lookup(kUdid)) state.SkipWithError("no tunnel");
  for (auto _ : state) {
    auto updated = manager.update();
    if (!updated) state.SkipWithError(updated.error().text().c_str());
  }
}
BENCHMARK(BM_TunnelUpdateSteady)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane::devsim
