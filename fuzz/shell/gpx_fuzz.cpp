// Any bytes offered as a GPX file: reading never crashes, and whatever is read is a route's worth
// of finite numbers or an error.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/gpx.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto points = morvane::parseGPX(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!points) return 0;
  if (points->empty()) std::abort();
  for (const auto& [lat, lon] : *points) {
    if (!std::isfinite(lat) || !std::isfinite(lon)) std::abort();
  }
  return 0;
}
