// The tunnel manager against a scripted device list, starter and clock.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "device/usb/tunnel/tunnel_manager.hpp"

namespace morvane::device {
namespace {

class FakeTunnel : public Tunnel {
 public:
  FakeTunnel(TunnelParams params, int* closed, uint16_t proxyPort, std::shared_ptr<bool> dead)
      : params_(std::move(params)), closed_(closed), proxyPort_(proxyPort), dead_(std::move(dead)) {}
  ~FakeTunnel() override { ++*closed_; }
  const TunnelParams& params() const override { return params_; }
  uint16_t proxyPort() const override { return proxyPort_; }
  bool alive() const override { return !*dead_; }

 private:
  TunnelParams params_;
  int* closed_;
  uint16_t proxyPort_;
  std::shared_ptr<bool> dead_;
};

// Starts succeed unless the device is listed in `failing`; records every start.
class ScriptedStarter : public TunnelStarter {
 public:
  Result<std::unique_ptr<Tunnel>> start(const std::string& udid, Millis limit, uint16_t proxyPort,
                                        std::function<void()> onDown) override {
    if (udid == blockingUdid) {
      entered.set_value();
      release.get_future().wait();
    }
    starts.push_back(udid);
    lastLimit = limit;
    if (failing.contains(udid)) return fail("no tunnel service");
    TunnelParams params;
    params.serverAddress = "fd00::" + udid;
    params.rsdPort = 50000;
    // A userspace starter whose first choice is taken listens one port higher.
    const uint16_t port = !userspace ? 0 : takenPorts.contains(proxyPort) ? proxyPort + 1 : proxyPort;
    dead[udid] = std::make_shared<bool>(false);
    reportDeath[udid] = std::move(onDown);
    return std::make_unique<FakeTunnel>(std::move(params), &closed, port, dead[udid]);
  }
  bool userspace = false;
  std::set<uint16_t> takenPorts;
  std::map<std::string, std::shared_ptr<bool>> dead;  // set: the device's latest tunnel has died
  std::map<std::string, std::function<void()>> reportDeath;  // what its tunnel's task calls then
  std::set<std::string> failing;
  std::string blockingUdid;  // its start waits for `release`, after setting `entered`
  std::promise<void> entered;
  std::promise<void> release;
  std::vector<std::string> starts;
  Millis lastLimit{0};
  int closed = 0;
};

class TunnelManagerTest : public ::testing::Test {
 protected:
  TunnelManagerTest() {
    options_.now = [this] { return now_; };
    options_.listDevices = [this]() -> Result<std::vector<DeviceEntry>> {
      if (listError_) return fail("usbmux: connection refused");
      return listed_;
    };
    options_.startLimit = Millis(1234);
  }
  void plug(const std::string& udid, const char* link = kConnectionUsb) { listed_.push_back({udid, link}); }
  void unplug(const std::string& udid) {
    std::erase_if(listed_, [&](const DeviceEntry& e) { return e.serialNumber == udid; });
  }
  void unplugAll() { listed_.clear(); }

  std::shared_ptr<ScriptedStarter> starter_ = std::make_shared<ScriptedStarter>();
  TunnelManagerOptions options_;
  SteadyTime now_{};
  std::vector<DeviceEntry> listed_;
  bool listError_ = false;
};

TEST_F(TunnelManagerTest, PluggedDeviceHasATunnelAfterOneUpdateAndLosesItWhenGone) {
  TunnelManager manager(starter_, options_);
  plug("A");
  plug("B", kConnectionNetwork);
  plug("A", kConnectionNetwork);  // the same device on both links: one tunnel
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts, std::vector<std::string>{"A"});
  EXPECT_EQ(starter_->lastLimit, Millis(1234));

  auto info = manager.lookup("A");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->address, "fd00::A");
  EXPECT_EQ(info->rsdPort, 50000);
  EXPECT_FALSE(info->userspace);
  EXPECT_EQ(info->proxyPort, 0);
  EXPECT_FALSE(manager.lookup("B").has_value());

  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts.size(), 1u) << "a running tunnel is not started again";

  unplugAll();
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_FALSE(manager.lookup("A").has_value());
  EXPECT_EQ(starter_->closed, 1);
}

// Proxy ports count up from the base and are never handed out twice, so a client still holding
// a closed tunnel's port never reaches another device. A tunnel whose stream died tells the
// watcher, which may look it up and finds it gone, and the next update replaces it. An update
// that opened a tunnel tells the watcher too, once.
TEST_F(TunnelManagerTest, UserspaceTunnelsGetFreshProxyPortsAndDeadOnesAreReplaced) {
  starter_->userspace = true;
  starter_->takenPorts = {28102};
  options_.basePort = 28100;
  TunnelManager manager(starter_, options_);
  std::vector<bool> reportedAlive;
  manager.watchTunnels([&] { reportedAlive.push_back(manager.lookup("A").has_value()); });
  plug("A");
  plug("B");
  ASSERT_TRUE(manager.update().has_value());
  auto a = manager.lookup("A");
  auto b = manager.lookup("B");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->userspace);
  EXPECT_EQ(a->proxyPort, 28101);
  EXPECT_EQ(b->proxyPort, 28103) << "28102 was taken";

  EXPECT_EQ(reportedAlive, std::vector<bool>{true});
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(reportedAlive, std::vector<bool>{true}) << "an update that opened nothing is no news";
  *starter_->dead["A"] = true;
  starter_->reportDeath["A"]();
  EXPECT_EQ(reportedAlive, (std::vector<bool>{true, false}));
  EXPECT_EQ(starter_->closed, 0) << "the report only nudges: the tunnel goes at the update";
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->closed, 1);
  EXPECT_EQ(reportedAlive, (std::vector<bool>{true, false, true}));
  a = manager.lookup("A");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->proxyPort, 28104);
}

// A multiplexer that cannot be read may have restarted: no tunnel is vouched for any more, and
// the device gets a new one once it is listed again.
TEST_F(TunnelManagerTest, UnreadableDeviceListFailsAndClosesTunnels) {
  TunnelManager manager(starter_, options_);
  plug("A");
  ASSERT_TRUE(manager.update().has_value());
  listError_ = true;
  auto updated = manager.update();
  ASSERT_FALSE(updated.has_value());
  EXPECT_NE(updated.error().text().find("usbmux: connection refused"), std::string::npos);
  EXPECT_FALSE(manager.lookup("A").has_value());
  EXPECT_EQ(starter_->closed, 1);
  listError_ = false;
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_TRUE(manager.lookup("A").has_value());
  EXPECT_EQ(starter_->starts.size(), 2u);
}

TEST_F(TunnelManagerTest, AForgottenDeviceGetsANewTunnelAndARetryComesAtOnce) {
  TunnelManager manager(starter_, options_);
  plug("A");
  ASSERT_TRUE(manager.update().has_value());
  manager.forget("A");  // detached and back before the next listing
  EXPECT_FALSE(manager.lookup("A").has_value());
  EXPECT_EQ(starter_->closed, 1);
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_TRUE(manager.lookup("A").has_value());

  plug("B");
  starter_->failing = {"B"};
  ASSERT_TRUE(manager.update().has_value());
  const size_t tries = starter_->starts.size();
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts.size(), tries) << "waits after a failed start";
  manager.retryNow("B");  // paired, trusted: no reason to wait any more
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts.size(), tries + 1);
}

// The user trusts the device while a start that will fail for want of that trust is running:
// the retry asked for then is not lost to the failure's wait.
TEST_F(TunnelManagerTest, ARetryAskedForDuringAFailingStartIsDueAtOnce) {
  TunnelManager manager(starter_, options_);
  plug("A");
  starter_->failing = {"A"};
  ASSERT_TRUE(manager.update().has_value());
  const size_t tries = starter_->starts.size();
  manager.retryNow("A");
  starter_->blockingUdid = "A";
  std::thread updating([&] { EXPECT_TRUE(manager.update().has_value()); });
  ASSERT_EQ(starter_->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  manager.retryNow("A");
  starter_->release.set_value();
  updating.join();
  EXPECT_EQ(manager.nextRetry(), now_) << "due at once, not after a wait";
  starter_->blockingUdid.clear();
  starter_->failing.clear();
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts.size(), tries + 2);
  EXPECT_TRUE(manager.lookup("A").has_value());
}

TEST_F(TunnelManagerTest, FailedStartsBackOffDoublingUpToFiveMinutes) {
  TunnelManager manager(starter_, options_);
  plug("A");
  starter_->failing = {"A"};
  ASSERT_TRUE(manager.update().has_value()) << "a failed start is not a failed update";
  size_t tries = 1;
  for (int waitSeconds : {30, 60, 120, 240, 300, 300}) {
    now_ += std::chrono::seconds(waitSeconds) - Millis(1);
    ASSERT_TRUE(manager.update().has_value());
    EXPECT_EQ(starter_->starts.size(), tries) << "retried before " << waitSeconds << " s";
    now_ += Millis(1);
    ASSERT_TRUE(manager.update().has_value());
    EXPECT_EQ(starter_->starts.size(), ++tries) << "not retried after " << waitSeconds << " s";
  }

  // Success clears the backoff; an unplugged device starts afresh when it comes back.
  starter_->failing.clear();
  now_ += std::chrono::seconds(300);
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_TRUE(manager.lookup("A").has_value());
  unplugAll();
  ASSERT_TRUE(manager.update().has_value());
  plug("A");
  starter_->failing = {"A"};
  ASSERT_TRUE(manager.update().has_value());
  tries = starter_->starts.size();
  now_ += std::chrono::seconds(30);
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(starter_->starts.size(), tries + 1) << "the backoff restarts at 30 s";
}

// The caller sleeps until nextRetry, so it must name the earliest wait of a device still there
// and nothing once no device waits.
TEST_F(TunnelManagerTest, NextRetryIsTheEarliestWaitOfADeviceStillAttached) {
  using std::chrono::seconds;
  const SteadyTime start = now_;
  TunnelManager manager(starter_, options_);
  // In whole seconds from the start, so that a failure reads as a time.
  auto nextRetry = [&]() -> std::optional<int64_t> {
    const auto next = manager.nextRetry();
    if (!next) return std::nullopt;
    return std::chrono::duration_cast<seconds>(*next - start).count();
  };
  EXPECT_EQ(nextRetry(), std::nullopt);
  starter_->failing = {"A", "C"};
  plug("A");
  plug("B");
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(nextRetry(), 30) << "B's tunnel runs: only A waits";

  now_ = start + seconds(10);
  plug("C");
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(nextRetry(), 30) << "A's wait ends before C's";

  // A fails again at its turn and now waits 60 s: C's wait is the earliest.
  now_ = start + seconds(30);
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(nextRetry(), 40);

  // A device that goes stops counting: at once when the multiplexer says so, otherwise at the
  // next listing.
  unplug("C");
  manager.forget("C");
  EXPECT_EQ(nextRetry(), 90);
  unplug("A");
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_EQ(nextRetry(), std::nullopt);

  // Retries asked for are due at the next update, not at a time.
  plug("A");
  ASSERT_TRUE(manager.update().has_value());
  ASSERT_EQ(nextRetry(), 60) << "back after going: the wait starts afresh";
  manager.retryNow();
  EXPECT_EQ(nextRetry(), std::nullopt);
}

TEST_F(TunnelManagerTest, OneDeviceBackingOffDoesNotHoldBackAnother) {
  TunnelManager manager(starter_, options_);
  plug("A");
  starter_->failing = {"A"};
  ASSERT_TRUE(manager.update().has_value());
  plug("B");
  ASSERT_TRUE(manager.update().has_value());
  EXPECT_TRUE(manager.lookup("B").has_value());
  EXPECT_FALSE(manager.lookup("A").has_value());
  EXPECT_EQ(starter_->starts, (std::vector<std::string>{"A", "B"}));
}

TEST_F(TunnelManagerTest, LookupDoesNotWaitForAStartInProgress) {
  TunnelManager manager(starter_, options_);
  plug("A");
  ASSERT_TRUE(manager.update().has_value());
  plug("B");
  starter_->blockingUdid = "B";
  std::thread updating([&] { EXPECT_TRUE(manager.update().has_value()); });
  ASSERT_EQ(starter_->entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(manager.lookup("A").has_value());
  EXPECT_FALSE(manager.lookup("B").has_value());
  starter_->release.set_value();
  updating.join();
  EXPECT_TRUE(manager.lookup("B").has_value());
}

}  // namespace
}  // namespace morvane::device
