#pragma once
// The devices that the pairing daemon reported to the current (or last) browse. One instance
// serves the process: the daemon's events reach it through onBrowseEvent on the pairing queue
// while the task opening a tunnel polls it. Events that arrive while nobody browses are dropped.

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "native/xpc_bridge.h"

namespace morvane::native {

struct nativeDevice {
  std::string name;
  std::string udid;
  std::string model;
  qz_obj endpoint = nullptr;  // the found list owns one reference until the next browse starts
};

class BrowseRegistry {
 public:
  BrowseRegistry() = default;
  ~BrowseRegistry();
  BrowseRegistry(const BrowseRegistry&) = delete;
  BrowseRegistry& operator=(const BrowseRegistry&) = delete;

  // Starts a browse: forgets what the last one found. False when a browse is already running.
  bool begin();
  void end();

  // Records the device of a "deviceFound" event, once per identifier and name, while browsing.
  // The event is borrowed.
  void onEvent(qz_obj event);

  // The earliest reported device with this identifier (any device when `udid` is empty). Its
  // endpoint is borrowed from the found list: valid until the next begin().
  std::optional<nativeDevice> firstMatch(std::string_view udid) const;

  std::vector<nativeDevice> found() const;

 private:
  mutable std::mutex mu_;
  bool browsing_ = false;
  std::vector<nativeDevice> found_;
  std::set<std::string> seen_;
};

BrowseRegistry& browseRegistry();

}  // namespace morvane::native
