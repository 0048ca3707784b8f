#pragma once
// Cuts a tunnel's byte stream into IPv6 packets. The stream carries bare packets back to back:
// each starts with the fixed 40-byte header, whose version nibble must be 6 and whose big-endian
// payload length at offset 4 gives the packet's size. A wrong version means the stream is out of
// step and cannot be trusted again; a packet larger than the link's limit is skipped whole and
// the stream goes on. Memory stays within one packet of the limit whatever the input.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::stack {

inline constexpr size_t kIpv6HeaderSize = 40;

class PacketSplitter {
 public:
  explicit PacketSplitter(size_t maxPacket) : maxPacket_(maxPacket) {}

  // Takes the next bytes of the stream and calls onPacket for every whole packet they complete.
  // Fails, and keeps failing, once the stream is out of step.
  Status feed(std::string_view bytes, const std::function<void(std::string_view packet)>& onPacket);

  size_t dropped() const { return dropped_; }

 private:
  const size_t maxPacket_;
  std::string pending_;
  size_t skipping_ = 0;  // bytes of an oversized packet still to pass over
  size_t dropped_ = 0;
  bool broken_ = false;
};

}  // namespace morvane::stack
