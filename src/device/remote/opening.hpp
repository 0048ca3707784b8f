#pragma once
// The fixed bytes each side writes to open a RemoteXPC connection. The client's order matters:
// HEADERS on stream 3 must reach the device before the 0x0201 message on stream 1, or the device
// cancels the connection. The device answers each opening message with its counterpart and then
// sends its own Handshake unprompted, so neither side waits for the other while opening.

#include <cstdint>
#include <string>

#include "device/remote/xpc_value.hpp"

namespace morvane::remote {

// Both sides announce 100 streams and a 1 MiB window, as macOS's own daemon does; a handshake
// needs a few tens of kilobytes.
inline constexpr uint32_t kMaxStreams = 100;
inline constexpr uint32_t kWindowSize = 1024 * 1024;
inline constexpr uint32_t kDefaultWindowSize = 65535;
inline constexpr uint64_t kMessagingProtocolVersion = 7;
inline constexpr uint64_t kRemoteXpcVersionFlags = 0x0100000000000006;

// The SETTINGS frame each side sends first.
std::string openingSettings();
// Preface, SETTINGS, WINDOW_UPDATE, then the three opening messages on streams 1 and 3.
std::string clientOpening();
// SETTINGS, then the counterparts of the client's three opening messages.
std::string deviceOpening();
// The host's own Handshake message (DATA on stream 1), which newer devices compare with the
// previous peer's on the same tunnel.
std::string hostAnnounce(const xpc::Uuid& hostUuid);

}  // namespace morvane::remote
