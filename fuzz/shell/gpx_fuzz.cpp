// Any bytes offered as a GPX file: reading never crashes, and whatever is read is a route's worth
// of points the device can take, or an error.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "route/legs.hpp"
#include "shell/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto points = morvane::parseGPX(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!points) return 0;
  if (points->empty() || points->size() > morvane::kMaxRoutePoints) std::abort();
  for (const auto& [lat, lon] : *points) {
    if (!(lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180)) std::abort();
  }
  return 0;
}
