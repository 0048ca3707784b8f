#include "device/usb/lockdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
    auto session = LockdownSession::open(udid);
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
      {"00000000-0000000000000001", [](SimDeviceConfig& c) { c.trust = Trust::untrusted; }, "trust dialog pending"},
      {"00000000-0000000000000002", [](SimDeviceConfig& c) { c.trust = Trust::forgotten; }, "invalid host id"},
      {"00000000-0000000000000003", [](SimDeviceConfig& c) { c.faults.refuseConnect = true; },
       "cannot connect through the multiplexer"},
      {"00000000-0000000000000004", [](SimDeviceConfig& c) { c.link = Link::network; }, "no such device"},
  };
  for (const Case& k : cases) {
    auto c = device(k.udid);
    k.setup(c);
    addDevice(c);
  }
  for (const Case& k : cases) {
    auto session = LockdownSession::open(k.udid);
    ASSERT_FALSE(session.has_value()) << k.udid;
    EXPECT_NE(session.error().text().find(k.expected), std::string::npos) << session.error().text();
  }
  EXPECT_EQ(count("00000000-0000000000000001", "Pair"), 1) << "no record: the host asks to pair";
}

TEST_F(LockdownTest, SilentTlsHandshakeEndsAtTheLimit) {
  auto c = device(kUdidA);
  c.faults.hangHandshake = true;
  addDevice(c);
  auto session = LockdownSession::open(kUdidA, kShortLimit);
  ASSERT_FALSE(session.has_value());
  EXPECT_TRUE(isError(session.error(), device::kErrDeviceTimeout)) << session.error().text();
  EXPECT_EQ(session.error().text(), std::string("lockdown: handshake with ") + kUdidA + ": no answer within 400ms");
}

TEST_F(LockdownTest, SessionThatOverranRefusesFurtherCalls) {
  addDevice(device(kUdidA));
  auto session = LockdownSession::open(kUdidA, kHandshakeLimit);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  ASSERT_TRUE(sim_.devices().update(kUdidA, [](SimDeviceConfig& c) { c.faults.hangRequests = true; }));

  auto first = session->getValue(device::kNoDomain, "DeviceName");
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(isError(first.error(), device::kErrDeviceTimeout)) << first.error().text();
  auto second = session->productVersion();
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().text().find("abandoned"), std::string::npos) << second.error().text();
  EXPECT_EQ(count(kUdidA, "GetValue ProductVersion"), 1) << "only the handshake's read reached the device";
}

TEST_F(LockdownTest, WifiConnectionsReadThenWritten) {
  addDevice(device(kUdidA));
  auto session = LockdownSession::open(kUdidA);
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
  auto session = LockdownSession::open(kUdidA);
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
    auto session = LockdownSession::open(udid);
    ASSERT_TRUE(session.has_value()) << session.error().text();
    EXPECT_EQ(boolValue(*session, kAmfiDomain, "DeveloperModeStatus"), mode) << udid;
  }
}

}  // namespace
}  // namespace morvane::devsim
