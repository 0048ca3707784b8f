/*
 * Moves one property list at a time over a TlsSocket, as a four-byte length followed by the
 * payload. Reading takes the prefix, checks it, then reads exactly that many bytes and parses
 * them, all under one deadline.
 */
#include "device/usb/plist_framing.hpp"

#include <string>

namespace morvane::device {

Result<PlistPtr> readFramedPlist(TlsSocket& socket, SteadyTime deadline) {
  unsigned char prefix[4];
  if (auto r = socket.readExact(reinterpret_cast<char*>(prefix), sizeof prefix, deadline); !r) return fail(r.error());
  // The most significant byte comes first: 00 00 01 2C is 256 + 44 = 300. The casts come before
  // the shifts because a byte of 0x80 or more, promoted to int, would overflow when shifted by 24.
  const uint32_t length = uint32_t(prefix[0]) << 24 | uint32_t(prefix[1]) << 16 | uint32_t(prefix[2]) << 8 | prefix[3];
  // Checked before the buffer is allocated, so a bad prefix cannot demand more than
  // kMaxFramedPlist, 1048576 bytes.
  if (length == 0 || length > kMaxFramedPlist) return fail("plist service: bad message length " + std::to_string(length));
  std::string payload(length, '\0');
  if (auto r = socket.readExact(payload.data(), payload.size(), deadline); !r) return fail(r.error());
  return plistParse(payload);
}

Status writeFramedPlist(TlsSocket& socket, plist_t body, SteadyTime deadline) {
  const std::string xml = plistToXml(body);
  const auto n = static_cast<uint32_t>(xml.size());
  // Length and body leave together: a peer may read the length with a single recv.
  std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  out += xml;
  return socket.writeAll(out, deadline);
}

}  // namespace morvane::device
