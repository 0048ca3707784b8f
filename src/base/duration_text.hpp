#pragma once
// Durations inside user-facing messages read the way they always have: "10s", "150ms", "1.5s",
// "2m0s".

#include <chrono>
#include <string>

namespace morvane {

std::string durationText(std::chrono::milliseconds d);

}  // namespace morvane
