// Any text typed as "lat,lon": parsing never crashes, and an accepted pair is in range.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/cli_args.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = morvane::parseLatLon(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!p) return 0;
  if (!(p->lat >= -90 && p->lat <= 90 && p->lon >= -180 && p->lon <= 180)) std::abort();
  return 0;
}
