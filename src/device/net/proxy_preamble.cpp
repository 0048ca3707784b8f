#include "device/net/proxy_preamble.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace morvane::net {

Result<std::string> encodeProxyPreamble(const std::string& host, uint16_t port) {
  std::string out(kProxyPreambleSize, '\0');
  if (::inet_pton(AF_INET6, host.c_str(), out.data()) != 1) return fail("proxy: not an IPv6 address: " + host);
  out[16] = static_cast<char>(port & 0xff);
  out[17] = static_cast<char>(port >> 8);
  return out;
}

Result<ProxyTarget> decodeProxyPreamble(std::string_view bytes) {
  if (bytes.size() != kProxyPreambleSize) return fail("proxy: preamble of " + std::to_string(bytes.size()) + " bytes");
  ProxyTarget target;
  std::memcpy(target.address.data(), bytes.data(), target.address.size());
  uint32_t port = 0;
  for (int i = 3; i >= 0; --i) port = port << 8 | static_cast<unsigned char>(bytes[16 + static_cast<size_t>(i)]);
  if (port == 0 || port > 0xffff) return fail("proxy: invalid port " + std::to_string(port));
  target.port = static_cast<uint16_t>(port);
  return target;
}

}  // namespace morvane::net
