#include "device/usb/amfi.hpp"

#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

class AmfiTest : public SimFixture {};

TEST_F(AmfiTest, RevealReachesTheDeviceWithAndWithoutServiceTlsOverEitherLink) {
  const struct {
    const char* udid;
    bool tls;
    Link link;
  } cases[] = {{kUdidA, true, Link::usb}, {kUdidB, false, Link::usb}, {"00008120-00AA00BB00CC00DD", true, Link::network}};
  for (const auto& c : cases) {
    auto config = device(c.udid);
    config.amfiTls = c.tls;
    config.link = c.link;
    addDevice(config);
  }
  for (const auto& c : cases) {
    auto amfi = device::AmfiConnection::open(entry(c.udid));
    ASSERT_TRUE(amfi.has_value()) << amfi.error().text();
    auto revealed = amfi->revealDeveloperMode();
    EXPECT_TRUE(revealed.has_value()) << revealed.error().text();
    EXPECT_EQ(sim_.devices().revealRequests(c.udid), 1) << c.udid;
  }
}

TEST_F(AmfiTest, DeviceErrorIsAFailure) {
  auto c = device(kUdidA);
  c.amfiError = "Device has a passcode set";
  addDevice(c);
  auto amfi = device::AmfiConnection::open(entry(kUdidA));
  ASSERT_TRUE(amfi.has_value()) << amfi.error().text();
  auto revealed = amfi->revealDeveloperMode();
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error().text(), "amfi: Device has a passcode set");
}

TEST_F(AmfiTest, UnknownServiceIsRefusedByLockdown) {
  addDevice(device(kUdidA));
  auto session = device::LockdownSession::open(entry(kUdidA));
  ASSERT_TRUE(session.has_value()) << session.error().text();
  auto service = session->openService("com.example.nothing");
  ASSERT_FALSE(service.has_value());
  EXPECT_NE(service.error().text().find("invalid service"), std::string::npos) << service.error().text();
}

}  // namespace
}  // namespace morvane::devsim
