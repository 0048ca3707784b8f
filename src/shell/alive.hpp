#pragma once
#include <chrono>
#include <string>

namespace morvane {

inline constexpr std::chrono::milliseconds kAliveProbeLimit{2000};

// True when this application answers on addr ("127.0.0.1:8765"): /api/status gives 200 and a
// body that reads as a State, all within the limit.
bool morvaneAlive(const std::string& addr, std::chrono::milliseconds limit = kAliveProbeLimit);

}  // namespace morvane
