// Switching on a cable device's Wi-Fi connections: the device work, and the background task that
// records success and runs one at a time.

#include "readiness/wifi.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "fake_devices.hpp"
#include "testkit/log_capture.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeDevice;
using testing::FakeDevices;
using testing::Flag;

// The expected log lines below spell this identifier out, so they have to change with it.
constexpr auto kWifiUdid = "00008110-W";
// Shorter than the fake's 10 s hold limit, so a forgotten release() fails the wait before the hold
// runs out.
constexpr Millis kWait = 5s;

TEST(EnableWifi, WritesOnlyWhenNeededAndOnlyOverTheCable) {
  const char* kOn = "level=INFO msg=\"conexiones por Wi-Fi activadas en el iPhone\" udid=00008110-W";
  const char* kWriteFailed = "level=WARN msg=\"no se pudo activar el Wi-Fi en el iPhone\" err=\"lockdown: SetProhibited\"";
  const char* kNoLockdown =
      "level=DEBUG msg=\"lockdown no disponible para activar Wi-Fi\" err=\"lockdown: handshake refused\"";
  // The wanted result says whether the connections end up on, not whether a write took place:
  // "already on" expects true with 0 writes. A missing value, false and a text all lead to a
  // write, and a refused write still counts as 1.
  const struct {
    const char* name;
    std::string link = device::kConnectionUsb;
    Flag wifi = Flag::absent;
    bool lockdownOpens = true;
    bool writable = true;
    bool want;
    int writes;
    const char* logged;  // the one line expected, or nullptr for none
  } cases[] = {
      {.name = "never set", .want = true, .writes = 1, .logged = kOn},
      {.name = "off", .wifi = Flag::off, .want = true, .writes = 1, .logged = kOn},
      {.name = "not a boolean", .wifi = Flag::text, .want = true, .writes = 1, .logged = kOn},
      {.name = "already on", .wifi = Flag::on, .want = true, .writes = 0, .logged = nullptr},
      {.name = "write refused", .writable = false, .want = false, .writes = 1, .logged = kWriteFailed},
      {.name = "lockdown refused", .lockdownOpens = false, .want = false, .writes = 0, .logged = kNoLockdown},
      {.name = "network only", .link = device::kConnectionNetwork, .want = false, .writes = 0, .logged = nullptr},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    FakeDevices fake;
    FakeDevice d{.udid = kWifiUdid, .link = c.link, .lockdownOpens = c.lockdownOpens, .wifi = c.wifi};
    d.wifiWritable = c.writable;
    // Another cable device stands first and would accept a write, so picking the first entry
    // instead of the requested one would spoil the write counts.
    fake.setDevices({FakeDevice{.udid = "OTHER"}, d});
    WifiEnabler wifi(fake);
    EXPECT_EQ(wifi.enableWifi(kWifiUdid), c.want) << c.name;
    EXPECT_EQ(fake.counts().writes, c.writes) << c.name;
    if (c.logged) {
      EXPECT_EQ(logs.count(c.logged), 1) << c.name;
    } else {
      // The capture includes debug lines, so these cases must log nothing at any level.
      EXPECT_EQ(logs.lines().size(), 0u) << c.name;
    }
  }
}

TEST(EnableWifi, UnreadableDeviceListEnablesNothing) {
  FakeDevices fake;
  fake.failList();
  EXPECT_FALSE(WifiEnabler(fake).enableWifi(kWifiUdid));
  // Without a list there is no entry to open, so the attempt ends before lockdown.
  EXPECT_EQ(fake.counts().lockdowns, 0);
}

TEST(EnsureWifiConnections, ADoneDeviceIsNotAskedAgain) {
  FakeDevices fake;
  fake.setDevices({FakeDevice{.udid = kWifiUdid}});
  WifiEnabler wifi(fake);
  wifi.ensureWifiConnections(kWifiUdid);
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  EXPECT_EQ(fake.wifiOf(kWifiUdid), Flag::on);

  wifi.ensureWifiConnections(kWifiUdid);
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  // Still 1 after the second request: a device recorded as done is dropped before the device list
  // is read. Waiting for idle first lets a wrongly started task show up in the count.
  EXPECT_EQ(fake.counts().lists, 1);
}

TEST(EnsureWifiConnections, ANetworkOnlyDeviceIsTriedAgainOnceCabled) {
  FakeDevices fake;
  fake.setDevices({FakeDevice{.udid = kWifiUdid, .link = device::kConnectionNetwork}});
  WifiEnabler wifi(fake);
  wifi.ensureWifiConnections(kWifiUdid);
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  // A network entry is turned down without opening lockdown, and the failure is not recorded,
  // which is what lets the next request try again.
  EXPECT_EQ(fake.counts().lockdowns, 0);

  // The network entry stays in front, so the cable entry has to be searched for. Both share the
  // settings of the first entry, which wifiOf reads.
  fake.setDevices({FakeDevice{.udid = kWifiUdid, .link = device::kConnectionNetwork}, FakeDevice{.udid = kWifiUdid}});
  wifi.ensureWifiConnections(kWifiUdid);
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  EXPECT_EQ(fake.counts().writes, 1);
  EXPECT_EQ(fake.wifiOf(kWifiUdid), Flag::on);
}

TEST(EnsureWifiConnections, RequestsWhileATaskRunsAreDropped) {
  FakeDevices fake;
  fake.setDevices({FakeDevice{.udid = kWifiUdid}, FakeDevice{.udid = "OTHER"}});
  WifiEnabler wifi(fake);
  fake.hold();
  wifi.ensureWifiConnections(kWifiUdid);
  // Once the list call has begun, the task is surely held in the middle of its work, so the next
  // two requests meet a running task every time.
  ASSERT_TRUE(fake.waitForLists(1, kWait));
  wifi.ensureWifiConnections(kWifiUdid);
  wifi.ensureWifiConnections("OTHER");
  // A limit of zero asks for the state without waiting; false confirms that the task has not
  // finished.
  EXPECT_FALSE(wifi.waitWifiIdle(0ms));
  fake.release();
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  // One list call in total shows that the two requests were dropped, not queued to run after the
  // release.
  EXPECT_EQ(fake.counts().lists, 1);
  EXPECT_EQ(fake.wifiOf("OTHER"), Flag::absent);

  // The dropped device is served by a later request.
  wifi.ensureWifiConnections("OTHER");
  ASSERT_TRUE(wifi.waitWifiIdle(kWait));
  EXPECT_EQ(fake.wifiOf("OTHER"), Flag::on);
}

TEST(EnsureWifiConnections, DestroyingWaitsForTheRunningTask) {
  FakeDevices fake;
  fake.setDevices({FakeDevice{.udid = kWifiUdid}});
  {
    WifiEnabler wifi(fake);
    fake.hold();
    wifi.ensureWifiConnections(kWifiUdid);
    ASSERT_TRUE(fake.waitForLists(1, kWait));
    // Released before the scope ends, since the destructor waits for the task and would otherwise
    // sit out the hold. The task may still be running at that point, so finding the switch on
    // afterwards shows that the destructor waited.
    fake.release();
  }
  EXPECT_EQ(fake.wifiOf(kWifiUdid), Flag::on);
}

}  // namespace
}  // namespace morvane
