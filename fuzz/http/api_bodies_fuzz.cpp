// Any bytes offered as the body of an API route: decoding never crashes, and no number a route
// gets from JSON is undefined.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/api_bodies.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)morvane::http::decodeLocation(body);
  (void)morvane::http::decodeEnabled(body);
  (void)morvane::http::decodeURL(body);
  auto route = morvane::http::decodeRoute(body);
  if (!route) return 0;
  if (route->speedKmh != route->speedKmh) std::abort();
  for (const auto& [lat, lon] : route->points) {
    if (lat != lat || lon != lon) std::abort();
  }
  return 0;
}
