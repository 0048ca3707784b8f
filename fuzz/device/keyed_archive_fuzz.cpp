// Any bytes a device sends as a payload must decode or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/archive/keyed_unarchiver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto values = morvane::archive::decodeArchive(std::string_view(reinterpret_cast<const char*>(data), size));
  if (values) {
    for (const auto& v : *values) {
      (void)morvane::archive::formatValue(v);
      (void)morvane::archive::numberOf(v);
    }
  }
  return 0;
}
