#pragma once
// The framing of lockdown and of the plist services it starts: a big-endian u32 payload length,
// then a property list. We write XML with its declaration, which the device's peers require;
// either XML or binary is read.

#include <cstdint>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::device {

inline constexpr uint32_t kMaxFramedPlist = 1 << 20;

Result<PlistPtr> readFramedPlist(TlsSocket& socket, SteadyTime deadline);
Status writeFramedPlist(TlsSocket& socket, plist_t body, SteadyTime deadline);

}  // namespace morvane::device
