// XPC objects and message wrappers come from the device: any bytes must decode or fail cleanly,
// and whatever decodes must survive a round trip through the encoder unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "device/remote/xpc_codec.hpp"
#include "device/remote/xpc_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace morvane;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = xpc::decode(bytes)) {
    const std::string once = xpc::encode(*value);
    auto again = xpc::decode(once);
    if (!again || xpc::encode(*again) != once) __builtin_trap();
  }
  xpc::MessageReader reader;
  reader.append(bytes);
  while (true) {
    auto m = reader.next();
    if (!m || !*m) break;
  }
  return 0;
}
