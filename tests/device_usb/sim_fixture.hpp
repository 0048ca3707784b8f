#pragma once
// A simulated multiplexer on a temporary UNIX socket that the real client libraries reach
// through USBMUXD_SOCKET_ADDRESS. Each test runs in its own process, so the libraries'
// process-wide state never carries over from one test to the next.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "device/usb/guarded.hpp"
#include "device/usb/usbmux.hpp"
#include "devsim/usb/usb_sim.hpp"
#include "testkit/sim_identities.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::devsim {

// Short timings keep fault tests fast; generous enough for a loaded machine.
inline ServerTimings testTimings() {
  return ServerTimings{.idle = std::chrono::milliseconds(5000), .write = std::chrono::milliseconds(2000)};
}

class SimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    useCachedIdentities(sim_.devices());
    auto address = sim_.start("UNIX:" + dir_.path() + "/mux.sock");
    ASSERT_TRUE(address.has_value()) << address.error().text();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);
  }
  // Stopping the simulator unblocks every device task still waiting on it; none may outlive
  // the test, or its process would exit in the middle of freeing library state.
  void TearDown() override {
    sim_.stop();
    EXPECT_TRUE(device::waitForDeviceTasks(std::chrono::seconds(10)));
  }

  void addDevice(SimDeviceConfig config) {
    auto added = sim_.devices().add(std::move(config));
    ASSERT_TRUE(added.has_value()) << added.error().text();
  }
  // The entry the multiplexer lists for the UDID (its cable entry when it has one).
  static device::DeviceEntry entry(const std::string& udid) {
    auto found = device::findDevice(udid);
    EXPECT_TRUE(found.has_value()) << found.error().text();
    return found.value_or(device::DeviceEntry{});
  }
  static SimDeviceConfig device(const std::string& udid) {
    SimDeviceConfig c;
    c.udid = udid;
    return c;
  }

  TempDir dir_;
  UsbSim sim_{testTimings()};
};

inline constexpr const char* kUdidA = "00008030-001A2B3C4D5E6F70";
inline constexpr const char* kUdidB = "00008110-000C11223344556E";

}  // namespace morvane::devsim
