#include "device/dtx/wire.hpp"

#include <algorithm>
#include <cstring>

namespace morvane::dtx {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put16(std::string& out, uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}
uint64_t getLE(std::string_view b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The device sizes its auxiliary buffer in 512-byte steps above 0x1F0, just enough for the
// entries. Readers go by the entries' own length, so the field only has to look like the device's.
uint32_t auxBufferSize(size_t entriesSize) {
  constexpr size_t kStep = 512;
  if (entriesSize <= kAuxBufferSize) return kAuxBufferSize;
  return kAuxBufferSize + static_cast<uint32_t>((entriesSize - kAuxBufferSize + kStep - 1) / kStep * kStep);
}

void putSized(std::string& out, uint32_t code, const std::string& body) {
  put32(out, code);
  put32(out, static_cast<uint32_t>(body.size()));
  out += body;
}

void putEntry(std::string& out, const AuxValue& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          put32(out, kAuxEmpty);
        } else if constexpr (std::is_same_v<T, AuxText>) {
          putSized(out, kAuxText, x.text);
        } else if constexpr (std::is_same_v<T, AuxBytes>) {
          putSized(out, kAuxBytes, x.bytes);
        } else if constexpr (std::is_same_v<T, uint32_t>) {
          put32(out, kAuxU32);
          put32(out, x);
        } else {
          put32(out, kAuxI64);
          put32(out, static_cast<uint32_t>(static_cast<uint64_t>(x)));
          put32(out, static_cast<uint32_t>(static_cast<uint64_t>(x) >> 32));
        }
      },
      v);
}

// One entry at `at`, advancing it; false when the entry is unknown or cut short.
bool takeEntry(std::string_view b, size_t& at, AuxValue& out) {
  if (b.size() - at < 4) return false;
  const auto code = static_cast<uint32_t>(getLE(b, at, 4));
  size_t p = at + 4;
  switch (code) {
    case kAuxEmpty: out = std::monostate{}; break;
    case kAuxText:
    case kAuxBytes: {
      if (b.size() - p < 4) return false;
      const uint64_t n = getLE(b, p, 4);
      p += 4;
      if (b.size() - p < n) return false;
      std::string body(b.substr(p, n));
      p += n;
      if (code == kAuxText)
        out = AuxText{std::move(body)};
      else
        out = AuxBytes{std::move(body)};
      break;
    }
    case kAuxU32:
      if (b.size() - p < 4) return false;
      out = static_cast<uint32_t>(getLE(b, p, 4));
      p += 4;
      break;
    case kAuxI64:
      if (b.size() - p < 8) return false;
      out = static_cast<int64_t>(getLE(b, p, 8));
      p += 8;
      break;
    default: return false;
  }
  at = p;
  return true;
}

}  // namespace

uint32_t loadLE32(std::string_view bytes, size_t at) {
  return static_cast<uint32_t>(getLE(bytes, at, 4));
}

std::string encodeHeader(const Header& h) {
  std::string out;
  out.reserve(kHeaderSize);
  put32(out, kMagic);
  put32(out, kHeaderSize);
  put16(out, h.fragmentIndex);
  put16(out, h.fragmentCount);
  put32(out, h.messageLength);
  put32(out, h.identifier);
  put32(out, h.conversationIndex);
  put32(out, h.channelCode);
  put32(out, h.expectsReply ? 1 : 0);
  return out;
}

Header decodeHeader(std::string_view b) {
  Header h;
  h.fragmentIndex = static_cast<uint16_t>(getLE(b, 8, 2));
  h.fragmentCount = static_cast<uint16_t>(getLE(b, 10, 2));
  h.messageLength = static_cast<uint32_t>(getLE(b, 12, 4));
  h.identifier = static_cast<uint32_t>(getLE(b, 16, 4));
  h.conversationIndex = static_cast<uint32_t>(getLE(b, 20, 4));
  h.channelCode = static_cast<uint32_t>(getLE(b, 24, 4));
  h.expectsReply = getLE(b, 28, 4) == 1;
  return h;
}

std::string encodeAuxEntries(const std::vector<AuxValue>& args) {
  std::string out;
  for (const auto& a : args) {
    putEntry(out, std::monostate{});
    putEntry(out, a);
  }
  return out;
}

std::vector<AuxValue> decodeAuxEntries(std::string_view entries) {
  std::vector<AuxValue> out;
  size_t at = 0;
  AuxValue key, value;
  while (entries.size() - at >= 4 && takeEntry(entries, at, key) && takeEntry(entries, at, value)) {
    out.push_back(std::move(value));
  }
  return out;
}

std::string encodeMessage(const Header& h, uint32_t type, const std::vector<AuxValue>& args, std::string_view payload) {
  const std::string entries = encodeAuxEntries(args);
  const uint32_t auxLength = args.empty() ? 0 : static_cast<uint32_t>(kAuxHeaderSize + entries.size());
  const uint32_t totalPayload = auxLength + static_cast<uint32_t>(payload.size());

  Header whole = h;
  whole.fragmentIndex = 0;
  whole.fragmentCount = 1;
  whole.messageLength = static_cast<uint32_t>(kPayloadHeaderSize) + totalPayload;
  std::string out = encodeHeader(whole);
  out.reserve(kHeaderSize + whole.messageLength);
  put32(out, type);
  put32(out, auxLength);
  put32(out, totalPayload);
  put32(out, 0);
  if (!args.empty()) {
    put32(out, auxBufferSize(entries.size()));
    put32(out, 0);
    put32(out, static_cast<uint32_t>(entries.size()));
    put32(out, 0);
    out += entries;
  }
  out += payload;
  return out;
}

std::string encodeAck(const Header& received) {
  Header h;
  h.identifier = received.identifier;
  h.conversationIndex = received.conversationIndex + 1;
  h.channelCode = received.channelCode;
  return encodeMessage(h, kAck, {}, {});
}

std::vector<std::string> splitIntoFragments(std::string_view whole, size_t pieces) {
  Header h = decodeHeader(whole.substr(0, kHeaderSize));
  const std::string_view body = whole.substr(kHeaderSize);
  pieces = std::clamp<size_t>(pieces, 1, std::clamp<size_t>(body.size(), 1, UINT16_MAX - 1));
  h.fragmentCount = static_cast<uint16_t>(pieces + 1);

  std::vector<std::string> out;
  h.fragmentIndex = 0;
  out.push_back(encodeHeader(h));
  const size_t step = (body.size() + pieces - 1) / pieces;
  for (size_t i = 0; i < pieces; ++i) {
    const std::string_view part = body.substr(std::min(body.size(), i * step), step);
    h.fragmentIndex = static_cast<uint16_t>(i + 1);
    h.messageLength = static_cast<uint32_t>(part.size());
    out.push_back(encodeHeader(h) + std::string(part));
  }
  return out;
}

}  // namespace morvane::dtx
