#include "device/usb/amfi.hpp"

#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

class AmfiTest : public SimFixture {};

TEST_F(AmfiTest, RevealReachesTheDeviceWithAndWithoutServiceTls) {
  auto plain = device(kUdidB);
  plain.amfiTls = false;
  addDevice(device(kUdidA));
  addDevice(plain);
  for (const char* udid : {kUdidA, kUdidB}) {
    auto amfi = device::AmfiConnection::open(udid);
    ASSERT_TRUE(amfi.has_value()) << amfi.error().text();
    auto revealed = amfi->revealDeveloperMode();
    EXPECT_TRUE(revealed.has_value()) << revealed.error().text();
    EXPECT_EQ(sim_.devices().revealRequests(udid), 1) << udid;
  }
}

TEST_F(AmfiTest, DeviceErrorIsAFailure) {
  auto c = device(kUdidA);
  c.amfiError = "Device has a passcode set";
  addDevice(c);
  auto amfi = device::AmfiConnection::open(kUdidA);
  ASSERT_TRUE(amfi.has_value()) << amfi.error().text();
  auto revealed = amfi->revealDeveloperMode();
  ASSERT_FALSE(revealed.has_value());
  EXPECT_EQ(revealed.error().text(), "amfi: Device has a passcode set");
}

TEST_F(AmfiTest, UnknownServiceIsRefusedByLockdown) {
  addDevice(device(kUdidA));
  auto session = device::LockdownSession::open(kUdidA);
  ASSERT_TRUE(session.has_value()) << session.error().text();
  auto service = session->openService("com.example.nothing");
  ASSERT_FALSE(service.has_value());
  EXPECT_NE(service.error().text().find("invalid service"), std::string::npos) << service.error().text();
}

}  // namespace
}  // namespace morvane::devsim
