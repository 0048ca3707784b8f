// The trace's location redaction on arbitrary packets of one flow. The first byte picks how the
// rest is cut into packets. A packet keeps its length, and only a TCP segment is ever changed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/trace/location_redaction.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t cut = 40 + data[0] * 4u;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  morvane::trace::LocationRedactor redactor;
  for (size_t at = 0; at < rest.size(); at += cut) {
    const std::string before(rest.substr(at, cut));
    std::string packet = before;
    redactor.redact(packet);
    if (packet.size() != before.size()) std::abort();
    const bool tcp = before.size() > 6 && static_cast<uint8_t>(before[6]) == 6;
    if (!tcp && packet != before) std::abort();
  }
  return 0;
}
