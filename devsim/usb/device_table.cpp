#include "devsim/usb/device_table.hpp"

#include <algorithm>

namespace morvane::devsim {

DeviceTable::DeviceTable() : buid_(randomUuid()) {}

Status DeviceTable::add(SimDeviceConfig config) {
  if (config.udid.empty()) return fail("devsim: a device needs a UDID");
  {
    std::lock_guard lock(mu_);
    if (devices_.contains(config.udid)) return fail("devsim: device " + config.udid + " already exists");
  }
  // Key generation takes a while; it runs outside the lock.
  auto material = material_();
  if (!material) return fail(material.error());
  std::lock_guard lock(mu_);
  if (devices_.contains(config.udid)) return fail("devsim: device " + config.udid + " already exists");
  Entry e;
  e.view.material = std::move(*material);
  e.view.usbHandle = nextHandle_++;
  e.view.networkHandle = nextHandle_++;
  e.view.networkHost = nextHost_++;
  e.attachedAt = nextAttach_++;
  std::string udid = config.udid;
  e.view.config = std::move(config);
  devices_.emplace(udid, std::move(e));
  changedLocked();
  return {};
}

Status DeviceTable::remove(const std::string& udid) {
  std::lock_guard lock(mu_);
  if (devices_.erase(udid) == 0) return fail("devsim: no device " + udid);
  changedLocked();
  return {};
}

Status DeviceTable::update(const std::string& udid, const std::function<void(SimDeviceConfig&)>& change) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return fail("devsim: no device " + udid);
  SimDeviceConfig& config = it->second.view.config;
  const std::string keep = config.udid;
  const bool wasPlugged = config.plugged;
  change(config);
  config.udid = keep;
  if (config.plugged && !wasPlugged) it->second.attachedAt = nextAttach_++;
  changedLocked();
  return {};
}

std::vector<std::string> DeviceTable::requests(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  return it == devices_.end() ? std::vector<std::string>{} : it->second.requests;
}

int DeviceTable::revealRequests(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  return it == devices_.end() ? 0 : it->second.reveals;
}

SimDeviceView DeviceTable::viewOf(const Entry& e) const {
  SimDeviceView v = e.view;
  const SimDeviceConfig& c = v.config;
  if (e.savedRecord) {
    v.pairRecord = e.savedRecord;
  } else if (c.trust != Trust::untrusted && !recordDeleted_.contains(c.udid)) {
    std::string hostId = c.trust == Trust::trusted ? v.material->hostId : randomUuid();
    v.pairRecord = pairRecordBytes(*v.material, hostId, buid_, c.wifiAddress);
  }
  return v;
}

std::vector<SimDeviceView> DeviceTable::plugged() const {
  std::lock_guard lock(mu_);
  std::vector<const Entry*> entries;
  for (const auto& [udid, e] : devices_)
    if (e.view.config.plugged) entries.push_back(&e);
  std::sort(entries.begin(), entries.end(), [](const Entry* a, const Entry* b) { return a->attachedAt < b->attachedAt; });
  std::vector<SimDeviceView> out;
  for (const Entry* e : entries) out.push_back(e->view);
  return out;
}

std::optional<SimDeviceView> DeviceTable::byHandle(uint32_t handle) const {
  std::lock_guard lock(mu_);
  for (const auto& [udid, e] : devices_)
    if (e.view.usbHandle == handle || e.view.networkHandle == handle) return viewOf(e);
  return std::nullopt;
}

std::optional<SimDeviceView> DeviceTable::byUdid(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return std::nullopt;
  return viewOf(it->second);
}

void DeviceTable::recordRequest(const std::string& udid, std::string request) {
  std::lock_guard lock(mu_);
  if (auto it = devices_.find(udid); it != devices_.end()) it->second.requests.push_back(std::move(request));
  requested_.notify_all();
}

bool DeviceTable::waitForRequests(const std::string& udid, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return requested_.wait_for(lock, limit, [&] {
    auto it = devices_.find(udid);
    return it != devices_.end() && it->second.requests.size() >= count;
  });
}

void DeviceTable::recordReveal(const std::string& udid) {
  std::lock_guard lock(mu_);
  if (auto it = devices_.find(udid); it != devices_.end()) ++it->second.reveals;
}

void DeviceTable::setWifiConnections(const std::string& udid, bool on) {
  std::lock_guard lock(mu_);
  if (auto it = devices_.find(udid); it != devices_.end()) it->second.view.config.wifiConnections = on;
}

void DeviceTable::savePairRecord(const std::string& udid, std::string bytes) {
  std::lock_guard lock(mu_);
  recordDeleted_.erase(udid);
  if (auto it = devices_.find(udid); it != devices_.end()) it->second.savedRecord = std::move(bytes);
  changedLocked();
}

bool DeviceTable::deletePairRecord(const std::string& udid) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return false;
  bool had = hasPairRecordLocked(it->second);
  it->second.savedRecord.reset();
  recordDeleted_.insert(udid);
  changedLocked();
  return had;
}

bool DeviceTable::hasPairRecordLocked(const Entry& e) const {
  return e.savedRecord || (e.view.config.trust != Trust::untrusted && !recordDeleted_.contains(e.view.config.udid));
}

bool DeviceTable::hasPairRecord(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  return it != devices_.end() && hasPairRecordLocked(it->second);
}

void DeviceTable::watch(std::weak_ptr<Waker> news) {
  std::lock_guard lock(mu_);
  watchers_.push_back(std::move(news));
}

void DeviceTable::changedLocked() {
  std::erase_if(watchers_, [](const std::weak_ptr<Waker>& w) {
    auto live = w.lock();
    if (live) live->notify();
    return !live;
  });
}

std::vector<std::string> DeviceTable::udids() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [udid, e] : devices_) out.push_back(udid);
  return out;
}

}  // namespace morvane::devsim
