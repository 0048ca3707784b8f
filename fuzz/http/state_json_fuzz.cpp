// Any bytes offered as a State (what the single-instance probe and the client read from a port
// that may belong to another program): decoding never crashes, and whatever decodes re-encodes
// to JSON that decodes to the same State.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/state_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto s = morvane::decodeState(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!s) return 0;
  auto json = morvane::encodeState(*s);
  if (!json) return 0;  // a non-finite number has no JSON form
  auto again = morvane::decodeState(*json);
  if (!again || *morvane::encodeState(*again) != *json) std::abort();
  return 0;
}
