#include "device/usb/lockdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "base/task_pool.hpp"
#include "devsim/usb/lockdown_server.hpp"
#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

using device::LockdownSession;

// A limit that a silent device reaches quickly, and one that a handshake on a loaded machine
// (sanitizers included) stays well within.
constexpr Millis kShortLimit{400};
constexpr Millis kHandshakeLimit{2000};

class LockdownTest : public SimFixture {
 protected:
  int count(const std::string& udid, const std::string& request) {
    auto all = sim_.devices().requests(udid);
    return static_cast<int>(std::count(all.begin(), all.end(), request));
  }
  std::optional<bool> boolValue(const LockdownSession& s, const char* domain, const char* key) {
    auto v = s.getValue(domain, key);
    if (!v || plist_get_node_type(v->get()) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t b = 0;
    plist_get_bool_val(v->get(), &b);
    return b != 0;
  }
};

TEST_F(LockdownTest, ReadsDeviceValuesInsideATlsSession) {
  auto c = device(kUdidA);
  c.deviceName = "Teléfono de prueba";
  c.productType = "iPhone16,1";
  c.productVersion = "17.5";
  addDevice(c);

  auto values = device::readDeviceValues(kUdidA);
  ASSERT_TRUE(values.has_value()) << values.error().text();
  EXPECT_EQ(values->deviceName, "Teléfono de prueba");
  EXPECT_EQ(values->productType, "iPhone16,1");
  EXPECT_EQ(values->productVersion, "17.5");
  EXPECT_EQ(count(kUdidA, "StartSession"), 1);
  EXPECT_EQ(count(kUdidA, "GetValue DeviceName"), 1);
}

TEST_F(LockdownTest, SessionsWorkAcrossIosVersions) {
  // Before iOS 10 the host limits itself to TLS 1.0; the version is still read in a session.
  const std::pair<const char*, const char*> cases[] = {{"00000000-0000000000000021", "9.3.5"},
                                                       {"00000000-0000000000000022", "16.7"},
                                                       {"00000000-0000000000000023", "17.0"}};
  for (const auto& [udid, version] : cases) {
    auto c = device(udid);
    c.productVersion = version;
    addDevice(c);
  }
  for (const auto& [udid, version] : cases) {
    auto session = LockdownSession::open(entry(udid));
    ASSERT_TRUE(session.has_value()) << version << ": " << session.error().text();
    EXPECT_EQ(session->productVersion().value_or("?"), version);
  }
}

TEST_F(LockdownTest, HandshakeFailuresNameTheCause) {
  struct Case {
    const char* udid;
    std::function<void(SimDeviceConfig&)> setup;
    const char* expected;
  };
  const Case cases[] = {
      {"00000000-0000000000000001", [](SimDeviceConfig& c) { c.trust = Trust::untrusted; }, "no pair record"},
      {"00000000-0000000000000002", [](SimDeviceConfig& c) { c.trust = Trust::forgotten; }, "invalid host id"},
      {"00000000-0000000000000003", [](SimDeviceConfig& c) { c.faults.refuseConnect = true; }, "connection refused"},
  };
  for (const Case& k : cases) {
    auto c = device(k.udid);
    k.setup(c);
    addDevice(c);
  }
  for (const Case& k : cases) {
    auto session = LockdownSession::open(entry(k.udid));
    ASSERT_FALSE(session.has_value()) << k.udid;
    EXPECT_NE(session.error().text().find(k.expected), std::string::npos) << session.error().text();
  }
  auto untrusted = LockdownSession::open(entry("00000000-0000000000000001"));
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_TRUE(isError(untrusted.error(), device::kErrNoPairRecord)) << untrusted.error().text();
  EXPECT_EQ(count("00000000-0000000000000001", "Connect lockdown"), 0) << "without a record the device is never asked to pair";
}

// The multiplexer forwards a network entry's connections like a cable entry's: lockdown and its
// TLS go through it.
TEST_F(LockdownTest, NetworkOnlyDeviceIsReachedThroughItsNetworkEntry) {
  auto c = device(kUdidA);
  c.link = Link::network;
  c.productVersion = "16.7";
  addDevice(c);
  addDevice(device(kUdidB));  // a cable device listed alongside is not the one reached

  const device::DeviceEntry network = entry(kUdidA);
  EXPECT_EQ(network.connectionType, device::kConnectionNetwork);
  auto session = LockdownSession::open(network);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(session->productVersion().value_or("?"), "16.7");
  EXPECT_EQ(count(kUdidA, "StartSession"), 1);
  EXPECT_EQ(count(kUdidB, "StartSession"), 0);
}

TEST_F(LockdownTest, DeviceOnBothLinksIsReachedByCable) {
  auto c = device(kUdidA);
  c.link = Link::both;
  addDevice(c);
  EXPECT_EQ(entry(kUdidA).connectionType, device::kConnectionUsb);
  auto values = device::readDeviceValues(kUdidA);
  ASSERT_TRUE(values.has_value()) << values.error().text();
  EXPECT_EQ(values->productVersion, "17.4.1");
}

#ifdef __linux__
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}
#endif

// A device that never answers the TLS handshake costs each attempt its limit, and nothing more:
// the attempt's task ends with the limit instead of staying blocked, so repeated attempts leave
// the number of threads where it was.
TEST_F(LockdownTest, SilentTlsHandshakeEndsAtTheLimitAndLeavesNoThreadBehind) {
  addDevice(device(kUdidB));
  ASSERT_TRUE(device::readDeviceValues(kUdidB, kHandshakeLimit).has_value());  // the pool's workers exist
  ASSERT_TRUE(device::waitForDeviceTasks(kHandshakeLimit));
#ifdef __linux__
  const size_t base = threadCount();
#endif

  auto c = device(kUdidA);
  c.faults.hangHandshake = true;
  addDevice(c);
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto session = LockdownSession::open(entry(kUdidA), kShortLimit);
    ASSERT_FALSE(session.has_value());
    EXPECT_TRUE(isError(session.error(), device::kErrDeviceTimeout)) << session.error().text();
    EXPECT_EQ(session.error().text(), std::string("lockdown: handshake with ") + kUdidA + ": no answer within 400ms");
    EXPECT_TRUE(device::waitForDeviceTasks(kShortLimit)) << "the abandoned handshake ended with its limit";
  }
  EXPECT_EQ(count(kUdidA, "StartSession"), kAttempts);
#ifdef __linux__
  // Threads that end leave no event to wait on: their number is read until it is back, within a
  // limit that lets idle workers of the task pool retire.
  const auto deadline = std::chrono::steady_clock::now() + 2 * kWorkerIdleLimit;
  while (threadCount() > base && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(threadCount(), base);
#endif
}

TEST_F(LockdownTest, SessionThatOverranRefusesFurtherCalls) {
  addDevice(device(kUdidA));
  auto session = LockdownSession::open(entry(kUdidA), kHandshakeLimit);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  ASSERT_TRUE(sim_.devices().update(kUdidA, [](SimDeviceConfig& c) { c.faults.hangRequests = true; }));

  auto first = session->getValue(device::kNoDomain, "DeviceName");
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(isError(first.error(), device::kErrDeviceTimeout)) << first.error().text();
  auto second = session->productVersion();
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().text().find("abandoned"), std::string::npos) << second.error().text();
  EXPECT_EQ(count(kUdidA, "GetValue ProductVersion"), 0) << "the abandoned session sent nothing more";
}

TEST_F(LockdownTest, WifiConnectionsReadThenWritten) {
  addDevice(device(kUdidA));
  auto session = LockdownSession::open(entry(kUdidA));
  ASSERT_TRUE(session.has_value()) << session.error().text();

  auto never = session->getValue(kWirelessDomain, "EnableWifiConnections");
  ASSERT_FALSE(never.has_value());
  EXPECT_TRUE(isError(never.error(), device::kErrMissingValue)) << never.error().text();

  ASSERT_TRUE(session->setValue(kWirelessDomain, "EnableWifiConnections", true));
  EXPECT_EQ(boolValue(*session, kWirelessDomain, "EnableWifiConnections"), true);
  EXPECT_EQ(sim_.devices().byUdid(kUdidA)->config.wifiConnections, true);
  EXPECT_EQ(count(kUdidA, std::string("SetValue ") + kWirelessDomain + " EnableWifiConnections"), 1);
}

TEST_F(LockdownTest, RefusedWriteIsAnError) {
  auto c = device(kUdidA);
  c.wifiConnections = false;
  c.faults.refuseSetValue = true;
  addDevice(c);
  auto session = LockdownSession::open(entry(kUdidA));
  ASSERT_TRUE(session.has_value()) << session.error().text();
  EXPECT_EQ(boolValue(*session, kWirelessDomain, "EnableWifiConnections"), false);
  auto written = session->setValue(kWirelessDomain, "EnableWifiConnections", true);
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().text().find("set prohibited"), std::string::npos) << written.error().text();
  EXPECT_EQ(sim_.devices().byUdid(kUdidA)->config.wifiConnections, false);
}

TEST_F(LockdownTest, DeveloperModeStatusAsTheDeviceReportsIt) {
  const std::pair<const char*, std::optional<bool>> cases[] = {
      {"00000000-0000000000000011", true}, {"00000000-0000000000000012", false}, {"00000000-0000000000000013", std::nullopt}};
  for (const auto& [udid, mode] : cases) {
    auto c = device(udid);
    c.developerMode = mode;
    addDevice(c);
  }
  for (const auto& [udid, mode] : cases) {
    auto session = LockdownSession::open(entry(udid));
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(boolValue(*session, kAmfiDomain, "DeveloperModeStatus"), mode) << udid;
  }
}

// What hosts read besides our own: values by key, a known domain whole, and MissingValue for a
// key or a domain the device does not hold.
TEST_F(LockdownTest, DomainsAnswerAsADeviceDoes) {
  addDevice(device(kUdidA));
  auto session = LockdownSession::open(entry(kUdidA));
  ASSERT_TRUE(session.has_value()) << session.error().text();
  struct Case {
    const char* domain;
    const char* key;
    plist_type type;  // PLIST_NONE: MissingValue
    const char* text = nullptr;
  };
  const Case cases[] = {
      {device::kNoDomain, "ProductName", PLIST_STRING, "iPhone OS"},
      {device::kNoDomain, "BuildVersion", PLIST_STRING, "21E236"},
      {device::kNoDomain, "HardwareModel", PLIST_STRING, "D73AP"},
      {device::kNoDomain, "CPUArchitecture", PLIST_STRING, "arm64e"},
      {device::kNoDomain, "ActivationState", PLIST_STRING, "Activated"},
      {device::kNoDomain, "SerialNumber", PLIST_STRING},
      {device::kNoDomain, "TimeZone", PLIST_STRING},
      {device::kNoDomain, "TimeIntervalSince1970", PLIST_REAL},
      {device::kNoDomain, "", PLIST_DICT},
      {kBatteryDomain, "BatteryCurrentCapacity", PLIST_UINT},
      {kBatteryDomain, "BatteryIsCharging", PLIST_BOOLEAN},
      {kBatteryDomain, "HasBattery", PLIST_BOOLEAN},
      {kBatteryDomain, "", PLIST_DICT},
      {kBatteryDomain, "NoSuchKey", PLIST_NONE},
      {kDiskUsageDomain, "TotalDiskCapacity", PLIST_UINT},
      {kDiskUsageDomain, "AmountDataAvailable", PLIST_UINT},
      {kAmfiDomain, "", PLIST_DICT},
      {"com.apple.nonexistent", "Nope", PLIST_NONE},
      {"com.apple.nonexistent", "", PLIST_NONE},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(c.domain) + " " + c.key;
    auto value = session->getValue(c.domain, c.key);
    if (c.type == PLIST_NONE) {
      ASSERT_FALSE(value.has_value()) << name;
      EXPECT_TRUE(isError(value.error(), device::kErrMissingValue)) << name << ": " << value.error().text();
      continue;
    }
    ASSERT_TRUE(value.has_value()) << name << ": " << value.error().text();
    EXPECT_EQ(plist_get_node_type(value->get()), c.type) << name;
    if (c.text) {
      EXPECT_EQ(device::stringValue(value->get()).value_or("?"), c.text) << name;
    }
  }

  // The whole battery domain holds the keys hosts read, and the disk's figures add up.
  auto battery = session->getValue(kBatteryDomain, "");
  ASSERT_TRUE(battery.has_value());
  for (const char* key : {"BatteryCurrentCapacity", "BatteryIsCharging", "ExternalChargeCapable", "ExternalConnected",
                          "FullyCharged", "HasBattery"})
    EXPECT_NE(plist_dict_get_item(battery->get(), key), nullptr) << key;
  auto disk = [&](const char* key) {
    uint64_t n = 0;
    if (auto v = session->getValue(kDiskUsageDomain, key)) plist_get_uint_val(v->get(), &n);
    return n;
  };
  EXPECT_GT(disk("TotalDataAvailable"), 0u);
  EXPECT_LE(disk("TotalDataAvailable"), disk("TotalDataCapacity"));
  EXPECT_LT(disk("TotalDataCapacity"), disk("TotalDiskCapacity"));
}

}  // namespace
}  // namespace morvane::devsim
