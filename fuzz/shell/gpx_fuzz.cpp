// Any bytes offered as a GPX file: reading never crashes, and whatever is read is a route's worth
// of points the device can take, or an error; read with times, the same points, each with a
// finite time from 0 that never goes back.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "route/legs.hpp"
#include "shell/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto points = morvane::parseGPX(bytes);
  auto timed = morvane::parseTimedGPX(bytes);
  if (!points) {
    if (timed) std::abort();  // times are asked of points that are read first
    return 0;
  }
  if (points->empty() || points->size() > morvane::kMaxRoutePoints) std::abort();
  for (const auto& [lat, lon] : *points) {
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) std::abort();
  }
  if (!timed) return 0;
  if (timed->points != *points || timed->times.size() != points->size() || timed->times[0] != 0) std::abort();
  for (size_t i = 1; i < timed->times.size(); ++i) {
    if (!std::isfinite(timed->times[i]) || timed->times[i] < timed->times[i - 1]) std::abort();
  }
  return 0;
}
