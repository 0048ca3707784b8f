#include "devsim/usb/framing.hpp"

#include <cstring>
#include <string>

namespace morvane::devsim {

namespace {

uint32_t littleEndian(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void putLittleEndian(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

}  // namespace

Result<UsbmuxMessage> readUsbmux(Conn& conn, SteadyTime deadline) {
  unsigned char header[kUsbmuxHeaderSize];
  if (auto r = conn.readExact(reinterpret_cast<char*>(header), sizeof header, deadline); !r) return fail(r.error());
  uint32_t length = littleEndian(header);
  uint32_t version = littleEndian(header + 4);
  uint32_t type = littleEndian(header + 8);
  if (length < kUsbmuxHeaderSize || length - kUsbmuxHeaderSize > kMaxMessageSize)
    return fail("usbmux: bad message length " + std::to_string(length));
  if (version != kUsbmuxVersion || type != kUsbmuxTypePlist) return fail("usbmux: only plist messages are spoken");
  std::string payload(length - kUsbmuxHeaderSize, '\0');
  if (auto r = conn.readExact(payload.data(), payload.size(), deadline); !r) return fail(r.error());
  auto body = device::plistParse(payload);
  if (!body) return fail(body.error());
  return UsbmuxMessage{littleEndian(header + 12), std::move(*body)};
}

Status writeUsbmux(Conn& conn, uint32_t tag, plist_t body, SteadyTime deadline) {
  std::string xml = device::plistToXml(body);
  std::string out;
  putLittleEndian(out, static_cast<uint32_t>(kUsbmuxHeaderSize + xml.size()));
  putLittleEndian(out, kUsbmuxVersion);
  putLittleEndian(out, kUsbmuxTypePlist);
  putLittleEndian(out, tag);
  out += xml;
  return conn.writeAll(out, deadline);
}

}  // namespace morvane::devsim
