// nettop output is read from a system tool we do not control: any bytes must parse without fault,
// and whatever is returned must be ascending.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "native/rsd_ports.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const morvane::native::IPAddress device = *morvane::native::parseIPAddress("fd00::2");
  const std::vector<int> ports = morvane::native::parseNettop(text, device);
  for (std::size_t i = 1; i < ports.size(); ++i)
    if (ports[i - 1] > ports[i]) __builtin_trap();
  (void)morvane::native::splitEndpoint(text.substr(0, text.find('\n')));
  return 0;
}
