// The readiness checks against the simulated iPhone process, through the real device libraries:
// each device state the user can be in leads to its step, and the nudges reach the device once.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>

#include "device/services.hpp"
#include "device/usb/guarded.hpp"
#include "http/client.hpp"
#include "readiness/readiness.hpp"
#include "testkit/devsim_process.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Inside a test body, plain Setup names gtest's misspelt-SetUp trap.
using Step = morvane::Setup;
constexpr auto kUdid = "00008110-000A1B2C3D4E5F60";

class ReadinessOnDevsim : public ::testing::Test {
 protected:
  // The services are created after the socket address is set, and Readiness works through a
  // reference to them.
  void SetUp() override {
    auto started = startDevsim();
    ASSERT_TRUE(started) << started.error().text();
    sim = std::move(started->child);
    control = started->control;
    ::setenv("USBMUXD_SOCKET_ADDRESS", started->usbmux.c_str(), 1);  // before any device task runs
    services = device::realDeviceServices();
    readiness = std::make_unique<Readiness>(*services);
  }
  void TearDown() override {
    // Readiness goes first because it refers to the services. Device tasks then get up to 5 s to
    // finish while the simulator, a member of the fixture, still exists.
    readiness.reset();
    services.reset();
    device::waitForDeviceTasks(5s);
  }

  // Sends a control request to the simulator, with an empty body when body is null. A failed
  // request gives null; a status other than 200 fails the test, but its body is still parsed.
  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = http::request(method, control, path, body.is_null() ? "" : body.dump(), 5s);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
    return json::parse(r->body);
  }
  // Posts only the fields to change; the tests count on the others keeping their values.
  void change(const json& body) { call("POST", std::string("/devices/") + kUdid, body); }

  std::unique_ptr<Child> sim;
  std::string control;
  std::unique_ptr<device::DeviceServices> services;
  std::unique_ptr<Readiness> readiness;
};

TEST_F(ReadinessOnDevsim, EachDeviceStateLeadsToItsStep) {
  EXPECT_EQ(readiness->diagnose(), std::nullopt);

  change({{"trust", "untrusted"}});
  EXPECT_EQ(readiness->diagnose(), (Step{"trust", ""}));
  change({{"trust", "forgotten"}});
  EXPECT_EQ(readiness->diagnose(), (Step{"trust", ""}));
  // Trust has to be restored first, or the diagnosis would stop at the trust step before looking
  // at the version.
  change({{"trust", "trusted"}, {"product_version", "16.7"}});
  EXPECT_EQ(readiness->diagnose(), (Step{"unsupported", "iOS 16.7"}));

  change({{"product_version", "17.4.1"}, {"developer_mode", false}});
  EXPECT_EQ(readiness->diagnose(), (Step{"devmode", ""}));
  // Repeated on purpose: the second diagnosis gives the same step, but the reveal count below must
  // stay at 1.
  EXPECT_EQ(readiness->diagnose(), (Step{"devmode", ""}));
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid + "/reveals")["reveals"], 1);

  // Developer Mode is still off here, so this also shows that a missing device is reported first.
  change({{"plugged", false}});
  EXPECT_EQ(readiness->diagnose(), (Step{"connect", ""}));
}

TEST_F(ReadinessOnDevsim, WifiConnectionsAreSwitchedOnOnce) {
  change({{"wifi_connections", false}});
  readiness->ensureWifiConnections(kUdid);
  ASSERT_TRUE(readiness->waitWifiIdle(20s));
  // Read back from the simulator, so the switch is known to have reached the device.
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid)["wifi_connections"], true);

  readiness->ensureWifiConnections(kUdid);
  ASSERT_TRUE(readiness->waitWifiIdle(20s));
  const json requests = call("GET", std::string("/devices/") + kUdid + "/requests");
  // The simulator's request log must still hold a single write after the second call.
  const auto writes = std::ranges::count(requests, json("SetValue com.apple.mobile.wireless_lockdown EnableWifiConnections"));
  EXPECT_EQ(writes, 1) << requests.dump();
}

}  // namespace
}  // namespace morvane
