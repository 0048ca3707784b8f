// Tunnels through the simulated device's tunnel service in direct mode: lockdown, TLS on the
// service connection and the CDTunnel handshake, with a plain loopback listener standing in for
// the device's service-discovery endpoint. The loopback address the device names is what makes
// the tunnel direct.

#include <gtest/gtest.h>

#include <chrono>

#include "base/socket.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "devsim/usb/tunnel_service.hpp"
#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

constexpr Millis kWait{10000};        // how long a test waits for something that must happen
constexpr Millis kShortStart{500};    // start limit for the hung-handshake case

class TunnelSimTest : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    auto listener = listenTcp("127.0.0.1", 0);
    ASSERT_TRUE(listener.has_value()) << listener.error().text();
    rsd_ = std::move(*listener);
    rsdPort_ = static_cast<uint16_t>(localPort(rsd_.get()));
  }

  device::TunnelManager manager(Millis startLimit = device::kTunnelStartLimit) {
    device::TunnelManagerOptions options;
    options.startLimit = startLimit;
    return device::TunnelManager(std::make_shared<device::LockdownTunnelStarter>(), options);
  }

  TunnelSetup setup(TunnelFault fault, std::string address = "127.0.0.1") const {
    TunnelSetup s;
    s.serverAddress = std::move(address);
    s.rsdPort = rsdPort_;
    s.fault = fault;
    return s;
  }

  TunnelService tunnels_{sim_};
  Fd rsd_;
  uint16_t rsdPort_ = 0;
};

TEST_F(TunnelSimTest, PluggedDeviceGetsAReachableTunnelThatEndsWhenUnplugged) {
  addDevice(device(kUdidA));
  tunnels_.configure(kUdidA, setup(TunnelFault::none));
  auto tm = manager();
  ASSERT_TRUE(tm.update().has_value());
  auto info = tm.lookup(kUdidA);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->address, "127.0.0.1");
  EXPECT_EQ(info->rsdPort, rsdPort_);
  EXPECT_FALSE(info->userspace);
  ASSERT_TRUE(tunnels_.waitOpenTunnels(kUdidA, 1, kWait));

  // The tunnel's address is used as directly reachable.
  auto rsd = connectTcp("127.0.0.1:" + std::to_string(info->rsdPort), std::chrono::steady_clock::now() + kWait);
  EXPECT_TRUE(rsd.has_value()) << rsd.error().text();

  ASSERT_TRUE(sim_.devices().update(kUdidA, [](SimDeviceConfig& c) { c.plugged = false; }).has_value());
  ASSERT_TRUE(tm.update().has_value());
  EXPECT_FALSE(tm.lookup(kUdidA).has_value());
  EXPECT_TRUE(tunnels_.waitOpenTunnels(kUdidA, 0, kWait)) << "closing the tunnel ends its connection";
}

TEST_F(TunnelSimTest, StartFailuresLeaveTheDeviceWithoutTunnel) {
  struct Case {
    const char* name;
    std::string version;
    Trust trust;
    TunnelFault fault;
    const char* error;                  // part of the failure's text
    const char* address = "127.0.0.1";  // the device's end of the tunnel
  };
  const Case cases[] = {
      {"iOS before 17.4 has no tunnel service", "17.3.1", Trust::trusted, TunnelFault::none, "cannot start"},
      {"handshake refused", "17.4", Trust::trusted, TunnelFault::refuse, "cdtunnel: header"},
      {"handshake never answered", "18.0", Trust::trusted, TunnelFault::hang, "no answer within"},
      {"host never trusted", "17.4", Trust::untrusted, TunnelFault::none, "no pair record"},
      // Only loopback is reached directly; any other address must be one inside a packet tunnel.
      {"IPv4 address off loopback", "17.4", Trust::trusted, TunnelFault::none, "not an IPv6 address", "192.0.2.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = device(kUdidB);
    config.productVersion = c.version;
    config.trust = c.trust;
    (void)sim_.devices().remove(kUdidB);
    addDevice(config);
    tunnels_.configure(kUdidB, setup(c.fault, c.address));
    device::LockdownTunnelStarter starter;
    auto started = starter.start(kUdidB, kShortStart, device::kTunnelBasePort + 1);
    ASSERT_FALSE(started.has_value());
    EXPECT_NE(started.error().text().find(c.error), std::string::npos) << started.error().text();
  }
}

TEST_F(TunnelSimTest, HungHandshakeIsCutAtTheStartLimit) {
  addDevice(device(kUdidA));
  tunnels_.configure(kUdidA, setup(TunnelFault::hang));
  auto tm = manager(kShortStart);
  ASSERT_TRUE(tm.update().has_value());
  EXPECT_FALSE(tm.lookup(kUdidA).has_value());
}

}  // namespace
}  // namespace morvane::devsim
