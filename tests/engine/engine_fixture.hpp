#pragma once
// An engine wired to a scripted device library and pairing daemon, with a real simulated hub
// behind the service map, so its sessions speak the real location protocol while the tests decide
// what the multiplexer lists, which ports answer discovery and how fast.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "devsim/hub.hpp"
#include "engine/engine.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::enginetest {

using namespace std::chrono_literals;

inline constexpr const char* kUdid = "00008110-000A1B2C3D4E5F60";
inline constexpr const char* kHubService = "com.apple.instruments.dtservicehub";

// What one service-discovery port does.
enum class Discovery { Answer, AnswerWithoutHub, Hang, Refuse };

class FakeDevices final : public device::DeviceServices {
 public:
  std::mutex mu;
  Result<std::vector<device::DeviceEntry>> devices = std::vector<device::DeviceEntry>{{kUdid, "USB", 1}};
  std::map<std::string, device::TunnelInfo> tunnels{{kUdid, {"127.0.0.1", 58783, false, 0}}};
  std::map<std::string, device::TunnelInfo> tunnelsOnUpdate;  // what the next refresh opens
  std::map<int, Discovery> discovery{{58783, Discovery::Answer}};
  int hubPort = 0;
  Result<device::DeviceValues> values = device::DeviceValues{"Mi iPhone", "iPhone15,2", "17.4.1"};
  std::atomic<int> listCalls{0}, lookups{0}, handshakes{0}, updates{0};
  std::vector<std::string> lookedUp;
  std::condition_variable updated;
  bool offersEvents = true;  // false: watchDevices fails, as a multiplexer without events does
  // The next refresh fails a start that may be tried again after this long.
  std::optional<Millis> failStartOnUpdate;
  // nextTunnelRetry's answer; a refresh from that time on tries the device and uses it up.
  std::optional<SteadyTime> retryAt;
  int retryReads = 0;  // the tunnel task reads nextTunnelRetry just before each of its sleeps
  std::optional<Error> tunnelStartFailure;  // tunnelFailure's answer
  std::condition_variable retryRead;

  void set(const std::function<void(FakeDevices&)>& change) {
    std::lock_guard lock(mu);
    change(*this);
  }
  // Back to one trusted cable device whose one discovery port answers.
  void reset() {
    std::lock_guard lock(mu);
    devices = std::vector<device::DeviceEntry>{{kUdid, "USB", 1}};
    tunnels = {{kUdid, {"127.0.0.1", 58783, false, 0}}};
    discovery = {{58783, Discovery::Answer}};
    tunnelStartFailure.reset();
    values = device::DeviceValues{"Mi iPhone", "iPhone15,2", "17.4.1"};
  }
  bool waitUpdates(int count, Millis limit) {
    std::unique_lock lock(mu);
    return updated.wait_for(lock, limit, [&] { return updates >= count; });
  }

  Result<std::vector<device::DeviceEntry>> listDevices() override {
    ++listCalls;
    std::lock_guard lock(mu);
    return devices;
  }
  Status readPairRecord(const std::string&) override { return fail("no pair record"); }
  Result<std::unique_ptr<device::LockdownValues>> openLockdown(const device::DeviceEntry&) override {
    return fail("lockdown cerrado");
  }
  std::optional<Error> tunnelFailure(const std::string&) override {
    std::lock_guard lock(mu);
    return tunnelStartFailure;
  }
  Result<device::DeviceValues> deviceValues(const std::string&) override {
    std::lock_guard lock(mu);
    return values;
  }
  Status revealDeveloperMode(const device::DeviceEntry&) override { return fail("amfi cerrado"); }
  Status updateTunnels() override {
    std::lock_guard lock(mu);
    tunnels.merge(tunnelsOnUpdate);
    const SteadyTime now = std::chrono::steady_clock::now();
    if (retryAt && now >= *retryAt) retryAt.reset();
    if (failStartOnUpdate) retryAt = now + *std::exchange(failStartOnUpdate, std::nullopt);
    ++updates;
    updated.notify_all();
    return {};
  }
  // The multiplexer's device events: deviceEvent() plays one.
  Status watchDevices(std::function<void()> onChange) override {
    std::lock_guard lock(mu);
    if (!offersEvents) return fail("usbmux: sin eventos");
    onDeviceChange = std::move(onChange);
    return {};
  }
  std::optional<SteadyTime> nextTunnelRetry() override {
    std::lock_guard lock(mu);
    ++retryReads;
    retryRead.notify_all();
    return retryAt;
  }
  bool waitRetryReads(int count, Millis limit) {
    std::unique_lock lock(mu);
    return retryRead.wait_for(lock, limit, [&] { return retryReads >= count; });
  }
  void deviceEvent() {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu);
      fn = onDeviceChange;
    }
    if (fn) fn();
  }
  std::function<void()> onDeviceChange;

  std::optional<device::TunnelInfo> lookupTunnel(const std::string& udid) override {
    ++lookups;
    std::lock_guard lock(mu);
    lookedUp.push_back(udid);
    auto it = tunnels.find(udid);
    if (it == tunnels.end()) return std::nullopt;
    return it->second;
  }
  Result<rsd::RsdInfo> rsdHandshake(const std::string&, int port, Millis limit, uint16_t) override {
    ++handshakes;
    Discovery d = Discovery::Refuse;
    int hub = 0;
    {
      std::lock_guard lock(mu);
      if (auto it = discovery.find(port); it != discovery.end()) d = it->second;
      hub = hubPort;
    }
    switch (d) {
      case Discovery::Answer: return rsd::RsdInfo{kUdid, {{kHubService, hub}, {"com.apple.other", 1}}};
      case Discovery::AnswerWithoutHub: return rsd::RsdInfo{kUdid, {{"com.apple.other", 1}}};
      case Discovery::Hang: std::this_thread::sleep_for(limit); return fail("rsd: timeout");
      case Discovery::Refuse: break;
    }
    return fail("connect 127.0.0.1:" + std::to_string(port) + ": connection refused");
  }
};

// A pairing-daemon tunnel whose port lists come from a script; the last list repeats.
class FakeNative final : public NativeSession {
 public:
  struct Shared {
    std::mutex mu;
    std::vector<Result<std::vector<int>>> portLists;
    int portCalls = 0;
    int closes = 0;
  };
  explicit FakeNative(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    Udid = kUdid;
    Name = "iPhone de Ana";
    Model = "iPhone16,1";
    Address = "fd35:d7c2:9d1f::1";
  }
  Result<std::vector<int>> RSDPorts() override {
    std::lock_guard lock(shared_->mu);
    const size_t i = std::min<size_t>(static_cast<size_t>(shared_->portCalls++), shared_->portLists.size() - 1);
    return shared_->portLists[i];
  }
  void Close() override {
    std::lock_guard lock(shared_->mu);
    ++shared_->closes;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

inline EngineTiming shortTiming() {
  EngineTiming t;
  t.handshakeLimit = 200ms;
  t.handshakePause = 20ms;
  t.callLimit = 300ms;
  t.tunnelUpdatePeriod = 20ms;
  t.supervisorPeriod = 50ms;
  t.firstRebuildPause = 20ms;
  t.heartbeatPeriod = 40ms;
  t.routeStopWait = 1s;
  return t;
}

class EngineFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hubDevice = std::make_shared<devsim::Device>("iPhone simulado", kUdid);
    auto started = devsim::Hub::start(hubDevice);
    ASSERT_TRUE(started) << started.error().text();
    hub = std::move(*started);
    devices->hubPort = hub->port();
  }
  void TearDown() override {
    engine.reset();
    if (hub) hub->stop();
  }

  // The engine with the links as the test has set them; the native path is off unless asked.
  Engine& start(bool useNative = false) {
    EngineLinks links;
    links.devices = devices;
    links.readiness = readiness;
    links.openNative = [this]() -> Result<std::unique_ptr<NativeSession>> {
      ++nativeOpens;
      if (!nativeWorks) return fail("no se pudo abrir la conexión con remotepairingd");
      return std::make_unique<FakeNative>(native);
    };
    links.openLocation = [this](const HubEndpoint& endpoint) {
      ++locationOpens;
      std::function<void()> hook;
      {
        std::lock_guard lock(hookMu);
        hook = beforeOpen;
      }
      if (hook) hook();
      HubEndpoint e = endpoint;
      e.host = "127.0.0.1";  // the fake tunnel addresses stand for the loopback hub
      return NewLocationSimulation(e);
    };
    links.now = [this] {
      std::lock_guard lock(clockMu);
      ++nowCalls;
      clockRead.notify_all();
      return base + std::chrono::milliseconds(clockOffsetMs.load());
    };
    if (routeClock) links.routeClock = routeClock;
    links.timing = timing;
    engine = NewEngine(dir.path(), std::move(links));
    engine->useNative = useNative;
    return *engine;
  }

  // Waits until the engine has read the clock `count` times in all.
  bool waitClockReads(int count, Millis limit) {
    std::unique_lock lock(clockMu);
    return clockRead.wait_for(lock, limit, [&] { return nowCalls >= count; });
  }
  int clockReads() {
    std::lock_guard lock(clockMu);
    return nowCalls;
  }

  void setHubFault(devsim::HubFault fault) {
    devsim::HubBehaviour b;
    b.fault = fault;
    hubDevice->setHubBehaviour(b);
  }

  TempDir dir;
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<Readiness> readiness;
  std::shared_ptr<FakeNative::Shared> native = std::make_shared<FakeNative::Shared>();
  bool nativeWorks = false;
  std::atomic<int> nativeOpens{0}, locationOpens{0};
  // Runs as each new location session opens; set while sessions may be opening.
  void setBeforeOpen(std::function<void()> hook) {
    std::lock_guard lock(hookMu);
    beforeOpen = std::move(hook);
  }
  std::mutex hookMu;
  std::function<void()> beforeOpen;
  std::atomic<int64_t> clockOffsetMs{0};
  std::mutex clockMu;
  std::condition_variable clockRead;
  int nowCalls = 0;
  const SteadyTime base = std::chrono::steady_clock::now();
  EngineTiming timing = shortTiming();
  RouteClock* routeClock = nullptr;  // the real one unless set
  std::shared_ptr<devsim::Device> hubDevice;
  std::unique_ptr<devsim::Hub> hub;
  std::unique_ptr<Engine> engine;
};

// The States a subscriber has received so far.
inline std::vector<State> drain(StateQueue& q) {
  std::vector<State> out;
  while (auto s = q.poll()) out.push_back(*s);
  return out;
}

// The first State from now on that satisfies `pred`, waiting up to `limit`.
inline std::optional<State> waitState(StateQueue& q, const std::function<bool(const State&)>& pred, Millis limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    while (auto s = q.poll())
      if (pred(*s)) return *s;
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{q.fd(), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
}

}  // namespace morvane::enginetest
