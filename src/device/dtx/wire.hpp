#pragma once
// The DTX wire format: every message is a 32-byte header, then (for whole messages) a 16-byte
// payload header, an optional auxiliary section (16-byte header and argument entries) and a
// payload holding a keyed archive. All integers are little-endian.
//
//   header          magic 0x1F3D5B79 | header length 32 | fragment index u16 | fragment count u16 |
//                   message length (bytes after the header) | identifier | conversation index |
//                   channel code | expects reply (u32, 1 = yes)
//   payload header  type word | auxiliary length (16 + entries, or 0 without arguments) |
//                   total payload length (auxiliary length + archive length) | flags 0
//                   The type word carries the type in its low 12 bits (0x0707, compressed, fits)
//                   and flags above them: 0x1000 says the sender waits for a reply. We send bare
//                   types; other clients send method invocations as 0x1002.
//   aux header      buffer size | 0 | entries length | 0
//                   The buffer size is the smallest 0x1F0 + 512·k that holds the entries.
//   aux entries     pairs (key, value); each entry is a u32 type code and its body:
//                   10 empty, 1 text (u32 length + UTF-8), 2 bytes (u32 length + bytes),
//                   3 u32, 6 i64. We send every key empty.
//
// A fragmented message (count >= 2) arrives as a first fragment that is the header alone, then
// fragments each carrying message-length bytes of the whole message's body.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "device/archive/value.hpp"

namespace morvane::dtx {

inline constexpr uint32_t kMagic = 0x1F3D5B79;
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kPayloadHeaderSize = 16;
inline constexpr size_t kAuxHeaderSize = 16;
inline constexpr uint32_t kAuxBufferSize = 0x1F0;  // the smallest buffer size
// Largest auxiliary section, payload or fragment we accept from a peer.
inline constexpr uint32_t kMaxSectionSize = 0x10000000;

inline constexpr uint32_t kTypeMask = 0x0FFF;
inline constexpr uint32_t kFlagExpectsReply = 0x1000;

enum MessageType : uint32_t {
  kAck = 0,
  kMethodInvocation = 2,
  kResponseWithPayload = 3,
  kErrorReply = 4,
  kCompressed = 0x0707,
};

enum AuxCode : uint32_t {
  kAuxText = 1,
  kAuxBytes = 2,
  kAuxU32 = 3,
  kAuxI64 = 6,
  kAuxEmpty = 10,
};

struct Header {
  uint16_t fragmentIndex = 0;
  uint16_t fragmentCount = 1;
  uint32_t messageLength = 0;
  uint32_t identifier = 0;
  uint32_t conversationIndex = 0;
  uint32_t channelCode = 0;
  bool expectsReply = false;

  bool fragmented() const { return fragmentCount >= 2; }
};

struct AuxText {
  std::string text;
  bool operator==(const AuxText&) const = default;
};
struct AuxBytes {
  std::string bytes;
  bool operator==(const AuxBytes&) const = default;
};
// The value of one argument pair; std::monostate is the empty entry.
using AuxValue = std::variant<std::monostate, AuxText, AuxBytes, uint32_t, int64_t>;

struct Message {
  Header header;
  uint32_t type = kAck;    // the type word's low bits
  uint32_t typeFlags = 0;  // the type word's other bits
  std::vector<AuxValue> arguments;      // the value of each pair, in order
  std::vector<archive::Value> payload;  // the archive's top objects; empty without payload

  // The sender waits for an answer: it said so in the header or in the type word.
  bool wantsReply() const { return header.expectsReply || (typeFlags & kFlagExpectsReply) != 0; }
};

// A little-endian u32 at `at`; the caller has checked the bounds.
uint32_t loadLE32(std::string_view bytes, size_t at);

std::string encodeHeader(const Header& h);
// Fields of a 32-byte header; the magic is checked by the reader, not here.
Header decodeHeader(std::string_view bytes32);

std::string encodeAuxEntries(const std::vector<AuxValue>& args);
// Pairs while at least 4 bytes remain; an unknown type code or a cut entry ends the list.
std::vector<AuxValue> decodeAuxEntries(std::string_view entries);

// A whole message of `type` with conversation index, channel, identifier and reply flag from
// `h`; the lengths are computed. No arguments means no auxiliary section at all.
std::string encodeMessage(const Header& h, uint32_t type, const std::vector<AuxValue>& args, std::string_view payload);
// The 48-byte acknowledgement of a received message.
std::string encodeAck(const Header& received);
// The wire bytes of `whole` (one encoded message) sent as `pieces` fragments after a first
// fragment that is the header alone.
std::vector<std::string> splitIntoFragments(std::string_view whole, size_t pieces);

}  // namespace morvane::dtx
