// The real client libraries against the simulated multiplexer on a UNIX socket: how long the
// device list takes, a lockdown value read inside an open session, and a whole session
// (handshake with TLS, three values, close).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "device/usb/lockdown.hpp"
#include "device/usb/usbmux.hpp"
#include "devsim/usb/usb_sim.hpp"

namespace morvane::devsim {
namespace {

constexpr const char* kUdid = "00008030-001A2B3C4D5E6F70";

// One simulator for the whole program: key generation is not what is measured.
class Sim {
 public:
  Sim() {
    char tmpl[] = "/tmp/morvane-bench-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    auto address = sim_.start("UNIX:" + dir_ + "/mux.sock");
    if (!address) std::abort();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);
    for (int i = 0; i < 4; ++i) {
      SimDeviceConfig c;
      c.udid = i == 0 ? kUdid : "00000000-00000000000000" + std::to_string(10 + i);
      c.link = i % 2 ? Link::both : Link::usb;
      if (!sim_.devices().add(c)) std::abort();
    }
  }
  ~Sim() {
    sim_.stop();
    ::rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
  UsbSim sim_;
};

Sim& sim() {
  static Sim s;
  return s;
}

void BM_DeviceList(benchmark::State& state) {
  sim();
  for (auto _ : state) {
    auto list = device::listDevices();
    if (!list || list->size() != 6) state.SkipWithError("device list failed");
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_DeviceList)->Unit(benchmark::kMicrosecond);

void BM_LockdownValueRead(benchmark::State& state) {
  sim();
  auto entry = device::findDevice(kUdid);
  if (!entry) {
    state.SkipWithError(entry.error().text().c_str());
    return;
  }
  auto session = device::LockdownSession::open(*entry);
  if (!session) {
    state.SkipWithError(session.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto value = session->getValue("com.apple.mobile.wireless_lockdown", "EnableWifiConnections");
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_LockdownValueRead)->Unit(benchmark::kMicrosecond);

void BM_LockdownSessionWithDeviceValues(benchmark::State& state) {
  sim();
  for (auto _ : state) {
    auto values = device::readDeviceValues(kUdid);
    if (!values) state.SkipWithError(values.error().text().c_str());
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(BM_LockdownSessionWithDeviceValues)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace morvane::devsim
