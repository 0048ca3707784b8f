#pragma once
// morvane-devsim started for a test, with the addresses its ready line gives.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "testkit/child.hpp"

namespace morvane {

struct RunningDevsim {
  std::unique_ptr<Child> child;
  std::string usbmux;   // for USBMUXD_SOCKET_ADDRESS
  std::string control;  // host:port of the control API
};

// A safety net: a start with no kept identity generates keys, many seconds on a loaded machine.
inline constexpr std::chrono::seconds kDevsimReadyLimit{40};

// Starts it with `flags` (standard output joins the collected lines) and waits for its ready line.
Result<RunningDevsim> startDevsim(const std::vector<std::string>& flags = {});

}  // namespace morvane
