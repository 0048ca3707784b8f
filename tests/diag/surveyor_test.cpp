// Device surveys for reports: limited in time, and shared by callers that come while one runs.

#include "diag/surveyor.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace morvane::diag {
namespace {

using namespace std::chrono_literals;

// A multiplexer whose listing waits until the test lets it answer.
class HeldDevices final : public device::DeviceServices {
 public:
  std::atomic<int> listings{0};

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  Result<std::vector<device::DeviceEntry>> listDevices() override {
    ++listings;
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
    return std::vector<device::DeviceEntry>{{"00008110-000A1B2C3D4E5F60", device::kConnectionUsb, 1}};
  }
  Status readPairRecord(const std::string&) override { return fail("usbmux: no pair record"); }
  Result<std::unique_ptr<device::LockdownValues>> openLockdown(const device::DeviceEntry&) override {
    return fail("no se usa");
  }
  Result<device::DeviceValues> deviceValues(const std::string&) override { return fail("no se usa"); }
  Status revealDeveloperMode(const device::DeviceEntry&) override { return fail("no se usa"); }
  Status updateTunnels() override { return {}; }
  std::optional<device::TunnelInfo> lookupTunnel(const std::string&) override { return std::nullopt; }
  Result<rsd::RsdInfo> rsdHandshake(const std::string&, int, Millis, uint16_t) override { return fail("no se usa"); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(Surveyor, ASilentMultiplexerIsReportedAtTheLimitAndCallersShareOneSurvey) {
  auto devices = std::make_shared<HeldDevices>();
  DeviceSurveyor surveyor(devices, 100ms);
  auto first = std::async(std::launch::async, [&] { return surveyor.survey(); });
  auto second = std::async(std::launch::async, [&] { return surveyor.survey(); });
  std::vector<DeviceSurvey> cut = {first.get(), second.get()};
  // A caller after the limit joins the survey still running rather than adding traffic.
  cut.push_back(surveyor.survey());
  for (const DeviceSurvey& s : cut) {
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.pending, "lista de dispositivos del multiplexor");
    EXPECT_FALSE(s.mux.reachable);
  }
  EXPECT_EQ(devices->listings, 1);
  devices->release();
}

TEST(Surveyor, AnEndedSurveyIsNotReused) {
  auto devices = std::make_shared<HeldDevices>();
  devices->release();
  DeviceSurveyor surveyor(devices, 20s);
  const DeviceSurvey done = surveyor.survey();
  EXPECT_TRUE(done.complete) << done.pending;
  EXPECT_TRUE(done.mux.reachable);
  ASSERT_EQ(done.devices.size(), 1u);
  EXPECT_EQ(done.devices[0].link, "cable");
  EXPECT_EQ(done.devices[0].paired, "no: usbmux: no pair record");
  EXPECT_EQ(done.devices[0].trusted, "sin comprobar: sin registro de emparejamiento");
  (void)surveyor.survey();
  EXPECT_EQ(devices->listings, 2);
}

}  // namespace
}  // namespace morvane::diag
