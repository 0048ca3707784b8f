#include "device/usb/usbmux.hpp"

#include <gtest/gtest.h>

#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

using device::DeviceEntry;

class UsbmuxTest : public SimFixture {};

TEST_F(UsbmuxTest, ListsCableAndNetworkEntriesOfPluggedDevicesInAttachOrder) {
  auto both = device(kUdidA);
  both.link = Link::both;
  addDevice(both);
  auto wifi = device(kUdidB);
  wifi.link = Link::network;
  addDevice(wifi);
  auto unplugged = device("00008120-0000000000000001");
  unplugged.plugged = false;
  addDevice(unplugged);

  auto list = device::listDevices();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  std::vector<std::pair<std::string, std::string>> seen;
  for (const DeviceEntry& e : *list) seen.emplace_back(e.serialNumber, e.connectionType);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{
                      {kUdidA, "USB"}, {kUdidA, "Network"}, {kUdidB, "Network"}}));
  EXPECT_NE((*list)[0].handle, (*list)[1].handle) << "one device on two links has two handles";

  ASSERT_TRUE(sim_.devices().update("00008120-0000000000000001", [](SimDeviceConfig& c) { c.plugged = true; }));
  ASSERT_TRUE(sim_.devices().update(kUdidA, [](SimDeviceConfig& c) { c.plugged = false; }));
  list = device::listDevices();
  ASSERT_TRUE(list.has_value());
  seen.clear();
  for (const DeviceEntry& e : *list) seen.emplace_back(e.serialNumber, e.connectionType);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, std::string>>{{kUdidB, "Network"},
                                                                    {"00008120-0000000000000001", "USB"}}))
      << "the device plugged in last comes last";
}

TEST_F(UsbmuxTest, EmptyListIsNotAnError) {
  auto list = device::listDevices();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  EXPECT_TRUE(list->empty());
}

TEST_F(UsbmuxTest, ListFailsWhenNoMultiplexerListens) {
  sim_.stop();
  auto list = device::listDevices();
  EXPECT_FALSE(list.has_value());
}

TEST_F(UsbmuxTest, PairRecordPresentOnlyForTrustingDevices) {
  addDevice(device(kUdidA));
  auto untrusted = device(kUdidB);
  untrusted.trust = Trust::untrusted;
  addDevice(untrusted);

  auto record = device::readPairRecord(kUdidA);
  ASSERT_TRUE(record.has_value()) << record.error().text();
  for (const char* key : {"DeviceCertificate", "HostCertificate", "HostPrivateKey", "RootCertificate", "RootPrivateKey"})
    EXPECT_TRUE(device::dictData(record->get(), key).has_value()) << key;
  EXPECT_EQ(device::dictString(record->get(), "HostID"), sim_.devices().byUdid(kUdidA)->material->hostId);
  EXPECT_EQ(device::dictString(record->get(), "SystemBUID"), sim_.devices().systemBuid());

  for (const char* udid : {kUdidB, "00000000-0000000000000000"}) {
    auto missing = device::readPairRecord(udid);
    ASSERT_FALSE(missing.has_value()) << udid;
    EXPECT_TRUE(isError(missing.error(), device::kErrNoPairRecord)) << missing.error().text();
  }
}

TEST(UsbmuxTcpTest, ServesOnLoopbackTcpAndRefusesOtherHosts) {
  UsbSim sim(testTimings());
  useCachedIdentities(sim.devices());
  EXPECT_FALSE(sim.start("192.168.1.10:0").has_value());
  for (const char* refused : {"/tmp/no-prefix.sock", "127.0.0.1:port", "127.0.0.1:", "localhost:70000"})
    EXPECT_FALSE(sim.start(refused).has_value()) << refused;
  auto address = sim.start("127.0.0.1:0");
  ASSERT_TRUE(address.has_value()) << address.error().text();
  ASSERT_TRUE(address->starts_with("127.0.0.1:")) << *address;
  ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);
  SimDeviceConfig c;
  c.udid = kUdidA;
  ASSERT_TRUE(sim.devices().add(c));
  auto list = device::listDevices();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].serialNumber, kUdidA);
}

}  // namespace
}  // namespace morvane::devsim
