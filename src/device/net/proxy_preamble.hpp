#pragma once
// What a client of a tunnel's local proxy sends first, before the proxy splices the connection
// to a TCP port inside the tunnel: the 16-byte IPv6 destination address, then the destination
// port as a 4-byte little-endian number. Nothing comes back: the spliced stream starts at once.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::net {

inline constexpr size_t kProxyPreambleSize = 20;

struct ProxyTarget {
  std::array<unsigned char, 16> address{};
  uint16_t port = 0;
};

// Fails unless `host` is a numeric IPv6 address.
Result<std::string> encodeProxyPreamble(const std::string& host, uint16_t port);
// Fails on a size other than 20 bytes, or a port of 0 or above 65535.
Result<ProxyTarget> decodeProxyPreamble(std::string_view bytes);

}  // namespace morvane::net
