#include "device/trace/location_redaction.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace morvane::trace {
namespace {

// "$null" as the archive writes it (a 5-character string object), then a 64-bit real's marker.
constexpr std::string_view kSignature{"U$null#", 7};
constexpr size_t kValueBytes = 8;
constexpr size_t kPattern = kSignature.size() + kValueBytes;
constexpr size_t kIpv6Header = 40;
constexpr uint8_t kTcp = 6;
// Cut patterns waiting for their flow's next segment; more means flows that ended mid-pattern.
constexpr size_t kMaxCarries = 64;

uint32_t loadBE(const std::string& b, size_t at, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

void storeBE16(std::string& b, size_t at, uint16_t v) {
  b[at] = static_cast<char>(v >> 8);
  b[at + 1] = static_cast<char>(v & 0xff);
}

uint16_t tcpChecksum(const std::string& packet, size_t tcpLength) {
  uint64_t sum = 0;
  auto add = [&](size_t from, size_t n) {
    for (size_t i = 0; i + 1 < n; i += 2) sum += loadBE(packet, from + i, 2);
    if (n % 2) sum += static_cast<uint32_t>(static_cast<unsigned char>(packet[from + n - 1])) << 8;
  };
  add(8, 32);  // source and destination addresses
  sum += tcpLength + kTcp;
  add(kIpv6Header, tcpLength);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

void roundRealBigEndian(char* p) {
  uint64_t bits = 0;
  for (size_t i = 0; i < kValueBytes; ++i) bits = (bits << 8) | static_cast<unsigned char>(p[i]);
  const double rounded = std::round(std::bit_cast<double>(bits) * 1000) / 1000;
  bits = std::bit_cast<uint64_t>(rounded);
  for (size_t i = kValueBytes; i-- > 0; bits >>= 8) p[i] = static_cast<char>(bits & 0xff);
}

size_t LocationRedactor::follow(size_t pos, char* payload, size_t at, size_t len, const std::string& flow, uint32_t seq,
                                bool& changed) {
  const size_t start = at;
  const bool valueWhole = pos <= kSignature.size();
  for (; pos < kSignature.size(); ++pos, ++at) {
    if (at == len) break;
    if (payload[at] != kSignature[pos]) return start;
  }
  if (pos >= kSignature.size()) {
    const size_t valueLeft = kPattern - pos;
    const size_t here = std::min(valueLeft, len - at);
    if (valueWhole && here == kValueBytes) {
      roundRealBigEndian(payload + at);
    } else {
      std::memset(payload + at, 0, here);
    }
    changed = changed || here > 0;
    pos += here;
    at += here;
  }
  if (pos < kPattern) {
    if (carries_.size() >= kMaxCarries) carries_.clear();
    carries_[flow] = {seq + static_cast<uint32_t>(len), pos};
  }
  return at;
}

void LocationRedactor::redact(std::string& packet) {
  if (packet.size() < kIpv6Header + 20 || (packet[0] & 0xf0) != 0x60 || static_cast<uint8_t>(packet[6]) != kTcp) return;
  const size_t ipLength = kIpv6Header + loadBE(packet, 4, 2);
  if (ipLength > packet.size() || ipLength < kIpv6Header + 20) return;
  const size_t dataOffset = (static_cast<unsigned char>(packet[kIpv6Header + 12]) >> 4) * 4u;
  if (dataOffset < 20 || kIpv6Header + dataOffset > ipLength) return;
  char* payload = packet.data() + kIpv6Header + dataOffset;
  const size_t len = ipLength - kIpv6Header - dataOffset;
  if (len == 0) return;
  const std::string flow = packet.substr(8, 32) + packet.substr(kIpv6Header, 4);
  const uint32_t seq = loadBE(packet, kIpv6Header + 4, 4);

  bool changed = false;
  size_t at = 0;
  if (auto it = carries_.find(flow); it != carries_.end()) {
    const Carry carry = it->second;
    carries_.erase(it);
    if (carry.nextSeq == seq) at = follow(carry.matched, payload, 0, len, flow, seq, changed);
  }
  const std::string_view view(payload, len);
  for (at = view.find(kSignature.front(), at); at != std::string_view::npos; at = view.find(kSignature.front(), at)) {
    const size_t next = follow(0, payload, at, len, flow, seq, changed);
    at = next == at ? at + 1 : next;
  }
  if (!changed) return;
  storeBE16(packet, kIpv6Header + 16, 0);
  storeBE16(packet, kIpv6Header + 16, tcpChecksum(packet, ipLength - kIpv6Header));
}

}  // namespace morvane::trace
