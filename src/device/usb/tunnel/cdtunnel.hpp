#pragma once
// The CDTunnel handshake that opens a device tunnel: "CDTunnel", a big-endian u16 body length,
// then a JSON body, in both directions. After the device's answer the same stream carries the
// tunnel's raw IPv6 packets, so the reader takes exactly the announced bytes and no more.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_read.hpp"

namespace morvane::device {

inline constexpr std::string_view kCdTunnelMagic = "CDTunnel";
inline constexpr size_t kCdTunnelHeaderSize = 10;  // magic + u16 length
inline constexpr uint32_t kTunnelRequestMtu = 16000;
inline constexpr const char* kHandshakeRequestType = "clientHandshakeRequest";
inline constexpr const char* kHandshakeResponseType = "serverHandshakeResponse";

// What the device's answer says about the tunnel.
struct TunnelParams {
  std::string serverAddress;  // the device inside the tunnel
  uint16_t rsdPort = 0;       // its service-discovery port on serverAddress
  std::string clientAddress;  // ours inside the tunnel
  std::string netmask;
  uint32_t mtu = 0;
};

// One framed message; fails when the body does not fit the u16 length.
Result<std::string> encodeCdTunnel(const JsonValue& body);
// The body length from a header; fails on a wrong magic.
Result<size_t> cdTunnelBodyLength(std::string_view header);
// Reads one framed message with readExact and parses its body as JSON.
Result<JsonValue> readCdTunnel(const std::function<Status(char*, size_t)>& readExact);

JsonValue handshakeRequest(uint32_t mtu = kTunnelRequestMtu);
Result<TunnelParams> parseHandshakeResponse(const JsonValue& body);

// The client's side: sends the request, reads and checks the answer.
Result<TunnelParams> cdTunnelHandshake(const std::function<Status(std::string_view)>& writeAll,
                                       const std::function<Status(char*, size_t)>& readExact);

}  // namespace morvane::device
