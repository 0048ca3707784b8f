#pragma once
// A scripted device-services door for the readiness tests: a device list, per-device trust,
// version and lockdown values, failures on demand, counts of the calls that matter, and a way to
// hold the device list so a test can catch a background task in the middle of its work.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/timing.hpp"
#include "device/services.hpp"

namespace morvane::testing {

// How a lockdown value reads: missing (the read fails), a boolean, or a text.
enum class Flag { absent, on, off, text };

struct FakeDevice {
  std::string udid;
  std::string link = device::kConnectionUsb;
  bool paired = true;
  bool lockdownOpens = true;
  std::optional<std::string> version = "17.4.1";  // nullopt: the read fails
  Flag devMode = Flag::on;
  Flag wifi = Flag::absent;
  bool wifiWritable = true;
  bool amfiOpens = true;
  bool revealWorks = true;
};

struct CallCounts {
  int lists = 0;
  int lockdowns = 0;
  int reveals = 0;
  int writes = 0;
};

class FakeDevices final : public device::DeviceServices {
 public:
  // Entries in multiplexer order; one device may appear once per link, sharing its settings
  // with the first entry of its identifier.
  void setDevices(std::vector<FakeDevice> devices);
  void failList();
  // Holds every listDevices call until release(); waitForLists waits for n calls to have begun.
  void hold();
  void release();
  bool waitForLists(int n, Millis limit);
  CallCounts counts();
  Flag wifiOf(const std::string& udid);

  Result<std::vector<device::DeviceEntry>> listDevices() override;
  Status readPairRecord(const std::string& udid) override;
  Result<std::unique_ptr<device::LockdownValues>> openLockdown(const device::DeviceEntry& entry) override;
  Result<device::DeviceValues> deviceValues(const std::string& udid) override;
  Status revealDeveloperMode(const device::DeviceEntry& entry) override;
  Status updateTunnels() override;
  std::optional<device::TunnelInfo> lookupTunnel(const std::string& udid) override;
  Result<rsd::RsdInfo> rsdHandshake(const std::string& address, int port, Millis limit, uint16_t proxyPort) override;

 private:
  friend class FakeLockdown;
  FakeDevice* find(const std::string& udid);  // under mu_

  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<FakeDevice> devices_;
  bool listFails_ = false;
  bool held_ = false;
  CallCounts counts_;
};

}  // namespace morvane::testing
