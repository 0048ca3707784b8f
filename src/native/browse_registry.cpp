/*
 * Collects devices between begin() and end(): onEvent filters each event and keeps a reference to
 * its endpoint, while firstMatch and found copy entries out. One mutex guards the flag, the list
 * and the seen keys, because events and readers run on different threads.
 */
#include "native/browse_registry.hpp"

namespace morvane::native {
namespace {

std::string stringAt(qz_obj dict, const char* key) {
  const char* s = qz_dict_string(dict, key);
  return s != nullptr ? std::string(s) : std::string();
}

void releaseEndpoints(const std::vector<nativeDevice>& devices) {
  for (const nativeDevice& d : devices) qz_release(d.endpoint);
}

}  // namespace

BrowseRegistry::~BrowseRegistry() { releaseEndpoints(found_); }

bool BrowseRegistry::begin() {
  std::vector<nativeDevice> old;
  {
    std::lock_guard lock(mu_);
    if (browsing_) return false;
    browsing_ = true;
    // The old list is swapped out under the lock and its endpoints are released after it, which
    // keeps the critical section short.
    old.swap(found_);
    seen_.clear();
  }
  releaseEndpoints(old);
  return true;
}

void BrowseRegistry::end() {
  std::lock_guard lock(mu_);
  browsing_ = false;
}

void BrowseRegistry::onEvent(qz_obj event) {
  // Errors of the connection (cancelled, interrupted) are not dictionaries and carry no device.
  if (!qz_is_dict(event)) return;
  // Missing levels need no checks here: qz_dict_get returns null for a null dictionary, so a gap
  // anywhere ends as a null device.
  qz_obj device = qz_dict_get(qz_dict_get(qz_dict_get(event, "value"), "deviceFound"), "_0");
  qz_obj info = qz_dict_get(device, "deviceInfo");
  if (device == nullptr || info == nullptr) return;
  qz_obj endpoint = qz_dict_get(device, "endpoint");
  if (endpoint == nullptr) endpoint = qz_dict_get(info, "endpoint");
  if (endpoint == nullptr) return;
  std::string name = stringAt(info, "name");
  std::string udid = stringAt(info, "udid");
  if (udid.empty()) udid = stringAt(info, "identifier");

  std::lock_guard lock(mu_);
  if (!browsing_) return;
  // Checked before the retain below, so a repeated report takes no extra reference.
  if (!seen_.insert(udid + "|" + name).second) return;
  found_.push_back({std::move(name), std::move(udid), stringAt(info, "model"), qz_retain(endpoint)});
}

std::optional<nativeDevice> BrowseRegistry::firstMatch(std::string_view udid) const {
  std::lock_guard lock(mu_);
  for (const nativeDevice& d : found_)
    if (udid.empty() || d.udid == udid) return d;
  return std::nullopt;
}

std::vector<nativeDevice> BrowseRegistry::found() const {
  std::lock_guard lock(mu_);
  // The copies share the list's endpoint references and add none, so callers must not release
  // them.
  return found_;
}

BrowseRegistry& browseRegistry() {
  static BrowseRegistry* registry = new BrowseRegistry;  // outlives the pairing queue's last event
  return *registry;
}

}  // namespace morvane::native

extern "C" void onBrowseEvent(qz_obj event) { morvane::native::browseRegistry().onEvent(event); }
