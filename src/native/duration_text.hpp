#pragma once
// Durations inside user-facing messages read the way they always have: "10s", "150ms", "1.5s",
// "2m0s". Generic; it belongs in base/ once another layer needs it.

#include <chrono>
#include <string>

namespace morvane {

std::string durationText(std::chrono::milliseconds d);

}  // namespace morvane
