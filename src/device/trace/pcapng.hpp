#pragma once
// The pcapng blocks a tunnel trace is made of: a section header, one interface of raw IP packets
// (time stamps in microseconds, the format's default) and one enhanced packet block per packet,
// with its direction in the packet's flags. Little-endian, as the section's byte-order mark says.
// Three fixed block layouts do not warrant a capture library as a dependency; this is all the
// writing side of the format we need.

#include <cstdint>
#include <string>
#include <string_view>

#include "device/trace/tap.hpp"

namespace morvane::trace {

inline constexpr uint16_t kLinkTypeRaw = 101;  // raw IP: the version nibble tells IPv6
inline constexpr uint32_t kSnapLength = 0xffff;

// The section header and the one interface description: the start of every file.
std::string pcapngPreamble();

// One packet seen at `micros` since the epoch, cut at kSnapLength.
std::string enhancedPacketBlock(std::string_view packet, uint64_t micros, Direction dir);

}  // namespace morvane::trace
