#include "device/trace/pcapng.hpp"

#include <algorithm>

namespace morvane::trace {
namespace {

constexpr uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr uint32_t kInterfaceDescription = 1;
constexpr uint32_t kEnhancedPacket = 6;
constexpr uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t kOptionEnd = 0;
constexpr uint16_t kOptionPacketFlags = 2;
constexpr uint32_t kFlagInbound = 1, kFlagOutbound = 2;

void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// `body` framed as a block: type, total length, body padded to 32 bits, total length again.
std::string block(uint32_t type, std::string body) {
  body.resize((body.size() + 3) & ~size_t{3}, '\0');
  const auto total = static_cast<uint32_t>(body.size() + 12);
  std::string out;
  out.reserve(total);
  put32(out, type);
  put32(out, total);
  out += body;
  put32(out, total);
  return out;
}

}  // namespace

std::string pcapngPreamble() {
  std::string section;
  put32(section, kByteOrderMagic);
  put16(section, 1);  // version 1.0
  put16(section, 0);
  put32(section, 0xffffffff);  // section length unknown: the file grows as packets come
  put32(section, 0xffffffff);
  std::string iface;
  put16(iface, kLinkTypeRaw);
  put16(iface, 0);
  put32(iface, kSnapLength);
  return block(kSectionHeader, std::move(section)) + block(kInterfaceDescription, std::move(iface));
}

std::string enhancedPacketBlock(std::string_view packet, uint64_t micros, Direction dir) {
  const auto captured = static_cast<uint32_t>(std::min<size_t>(packet.size(), kSnapLength));
  std::string body;
  body.reserve(32 + captured);
  put32(body, 0);  // the one interface
  put32(body, static_cast<uint32_t>(micros >> 32));
  put32(body, static_cast<uint32_t>(micros));
  put32(body, captured);
  put32(body, static_cast<uint32_t>(packet.size()));
  body.append(packet.substr(0, captured));
  body.resize((body.size() + 3) & ~size_t{3}, '\0');
  put16(body, kOptionPacketFlags);
  put16(body, 4);
  put32(body, dir == Direction::toDevice ? kFlagOutbound : kFlagInbound);
  put16(body, kOptionEnd);
  put16(body, 0);
  return block(kEnhancedPacket, std::move(body));
}

}  // namespace morvane::trace
