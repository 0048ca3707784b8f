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

// Starts it with `flags` (standard output joins the collected lines) and waits up to 10 s for its
// ready line.
Result<RunningDevsim> startDevsim(const std::vector<std::string>& flags = {});

}  // namespace morvane
