#pragma once
// The two message framings a simulated device speaks.
//   USB multiplexer: a 16-byte header of little-endian u32 fields (total length including the
//     header, version 1, message type 8 = plist, tag echoed in the answer), then an XML plist.
//     Header and payload leave in one write: the client reads the header with a single recv.
//   lockdown and plist services: the host's own framing (device/usb/plist_framing.hpp).

#include <cstdint>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/plist_framing.hpp"
#include "devsim/usb/conn.hpp"

namespace morvane::devsim {

inline constexpr uint32_t kMaxMessageSize = 1 << 20;
inline constexpr uint32_t kUsbmuxHeaderSize = 16;
inline constexpr uint32_t kUsbmuxVersion = 1;
inline constexpr uint32_t kUsbmuxTypePlist = 8;

struct UsbmuxMessage {
  uint32_t tag = 0;
  device::PlistPtr body;
};

Result<UsbmuxMessage> readUsbmux(Conn& conn, SteadyTime deadline);
Status writeUsbmux(Conn& conn, uint32_t tag, plist_t body, SteadyTime deadline);

using device::readFramedPlist;
using device::writeFramedPlist;

}  // namespace morvane::devsim
