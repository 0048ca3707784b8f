/*
 * Plays the device services from a list of scripted devices, so readiness code can be tested
 * without a phone. Calls look a device up by its identifier under one mutex, count themselves
 * where tests need it, and then succeed or fail as the device's fields say. An opened FakeLockdown
 * works on the same list and mutex, so a value it writes is seen by later reads and by wifiOf. One
 * condition variable serves both the held listDevices calls and the test waiting for them to
 * begin.
 */
#include "fake_devices.hpp"

#include <chrono>

namespace morvane::testing {
namespace {

using namespace std::chrono_literals;

// Long enough never to matter, short enough that a forgotten release() fails instead of hanging.
constexpr Millis kHoldLimit = 10s;

// The absent flag becomes a failed read, while text becomes a string node holding "false", which
// lets a test tell a value of the wrong type from a real boolean false.
Result<device::PlistPtr> flagNode(Flag f) {
  switch (f) {
    case Flag::absent: return fail("lockdown: missing value");
    case Flag::on: return device::PlistPtr(plist_new_bool(1));
    case Flag::off: return device::PlistPtr(plist_new_bool(0));
    case Flag::text: return device::PlistPtr(plist_new_string("false"));
  }
  return fail("lockdown: missing value");
}

}  // namespace

class FakeLockdown final : public device::LockdownValues {
 public:
  // Only the identifier is kept, never a pointer to the device, because setDevices replaces the
  // whole list. The device must still be listed whenever a method is called.
  FakeLockdown(FakeDevices& fake, std::string udid) : fake_(fake), udid_(std::move(udid)) {}

  Result<std::string> productVersion() override {
    std::lock_guard lock(fake_.mu_);
    const auto& version = fake_.find(udid_)->version;
    if (!version) return fail("lockdown: ProductVersion unreadable");
    return *version;
  }
  Result<device::PlistPtr> getValue(const std::string& domain, const std::string& key) override {
    std::lock_guard lock(fake_.mu_);
    const FakeDevice& d = *fake_.find(udid_);
    if (domain == "com.apple.security.mac.amfi" && key == "DeveloperModeStatus") return flagNode(d.devMode);
    if (domain == "com.apple.mobile.wireless_lockdown" && key == "EnableWifiConnections") return flagNode(d.wifi);
    return fail("lockdown: missing value");
  }
  Status setValue(const std::string& domain, const std::string& key, bool value) override {
    std::lock_guard lock(fake_.mu_);
    // Counted before the checks, so a refused write counts as an attempt too.
    ++fake_.counts_.writes;
    FakeDevice& d = *fake_.find(udid_);
    if (!d.wifiWritable || domain != "com.apple.mobile.wireless_lockdown" || key != "EnableWifiConnections")
      return fail("lockdown: SetProhibited");
    d.wifi = value ? Flag::on : Flag::off;
    return {};
  }

 private:
  FakeDevices& fake_;
  std::string udid_;
};

void FakeDevices::setDevices(std::vector<FakeDevice> devices) {
  std::lock_guard lock(mu_);
  // A new list also ends an earlier failList, but leaves the hold and the counters as they are.
  devices_ = std::move(devices);
  listFails_ = false;
}

void FakeDevices::failList() {
  std::lock_guard lock(mu_);
  listFails_ = true;
}

void FakeDevices::hold() {
  std::lock_guard lock(mu_);
  held_ = true;
}

void FakeDevices::release() {
  std::lock_guard lock(mu_);
  held_ = false;
  changed_.notify_all();
}

bool FakeDevices::waitForLists(int n, Millis limit) {
  std::unique_lock lock(mu_);
  // The count runs from construction and is never reset, so n includes earlier calls. Returns
  // false if the limit passes first.
  return changed_.wait_for(lock, limit, [&] { return counts_.lists >= n; });
}

CallCounts FakeDevices::counts() {
  std::lock_guard lock(mu_);
  return counts_;
}

Flag FakeDevices::wifiOf(const std::string& udid) {
  std::lock_guard lock(mu_);
  return find(udid)->wifi;
}

FakeDevice* FakeDevices::find(const std::string& udid) {
  // The first entry wins: a device listed for both network and cable has its settings read from,
  // and written to, the earlier entry.
  for (auto& d : devices_)
    if (d.udid == udid) return &d;
  return nullptr;
}

Result<std::vector<device::DeviceEntry>> FakeDevices::listDevices() {
  std::unique_lock lock(mu_);
  // Counting and notifying come before the wait, so waitForLists can see a call that is still
  // held. The wait gives up the mutex, and the failure flag and the devices are read after it, so
  // changes made during the hold take effect.
  ++counts_.lists;
  changed_.notify_all();
  changed_.wait_for(lock, kHoldLimit, [&] { return !held_; });
  if (listFails_) return fail("usbmux: connection refused");
  std::vector<device::DeviceEntry> list;
  uint32_t handle = 0;
  // Handles run 1, 2, 3 in list order, so two entries of one device differ in handle and link
  // only.
  for (const auto& d : devices_) list.push_back({d.udid, d.link, ++handle});
  return list;
}

Status FakeDevices::readPairRecord(const std::string& udid) {
  std::lock_guard lock(mu_);
  if (!find(udid)->paired) return fail("usbmux: no pair record");
  return {};
}

Result<std::unique_ptr<device::LockdownValues>> FakeDevices::openLockdown(const device::DeviceEntry& entry) {
  const std::string& udid = entry.serialNumber;
  std::lock_guard lock(mu_);
  ++counts_.lockdowns;
  if (!find(udid)->lockdownOpens) return fail("lockdown: handshake refused");
  return std::make_unique<FakeLockdown>(*this, udid);
}

Status FakeDevices::revealDeveloperMode(const device::DeviceEntry& entry) {
  const std::string& udid = entry.serialNumber;
  std::lock_guard lock(mu_);
  ++counts_.reveals;
  // The unavailable service carries its own error code, which separates it from a request that was
  // sent but not confirmed.
  if (!find(udid)->amfiOpens) return fail(Error::wrapping(device::kErrAmfiUnavailable, "lockdown: StartService failed"));
  if (!find(udid)->revealWorks) return fail("amfi: the device did not confirm the request");
  return {};
}

Result<device::DeviceValues> FakeDevices::deviceValues(const std::string&) {
  return fail("not used by the readiness checks");
}
Status FakeDevices::updateTunnels() {
  return fail("not used by the readiness checks");
}
std::optional<device::TunnelInfo> FakeDevices::lookupTunnel(const std::string&) {
  return std::nullopt;
}
Result<rsd::RsdInfo> FakeDevices::rsdHandshake(const std::string&, int, Millis, uint16_t) {
  return fail("not used by the readiness checks");
}

}  // namespace morvane::testing
