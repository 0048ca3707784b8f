#include "devsim/device.hpp"

namespace morvane::devsim {

Device::Device(std::string name, std::string udid) : name_(std::move(name)), udid_(std::move(udid)) {}

HubBehaviour Device::hubBehaviour() const {
  std::lock_guard lock(mu_);
  return hub_;
}

void Device::setHubBehaviour(HubBehaviour behaviour) {
  std::lock_guard lock(mu_);
  hub_ = std::move(behaviour);
}

void Device::recordLocation(double latitude, double longitude) {
  std::lock_guard lock(mu_);
  locations_.push_back({latitude, longitude, std::chrono::system_clock::now()});
  changed_.notify_all();
}

void Device::recordStop() {
  std::lock_guard lock(mu_);
  stops_.push_back(std::chrono::system_clock::now());
  changed_.notify_all();
}

std::vector<LocationRecord> Device::locations() const {
  std::lock_guard lock(mu_);
  return locations_;
}

size_t Device::stops() const {
  std::lock_guard lock(mu_);
  return stops_.size();
}

std::vector<std::chrono::system_clock::time_point> Device::stopTimes() const {
  std::lock_guard lock(mu_);
  return stops_;
}

bool Device::waitForLocations(size_t count, Millis limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return locations_.size() >= count; });
}

bool Device::waitForStops(size_t count, Millis limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return stops_.size() >= count; });
}

}  // namespace morvane::devsim
