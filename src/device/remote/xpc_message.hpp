#pragma once
// One RemoteXPC message: a 24-byte little-endian wrapper (magic, flags, body size, message id),
// then, when the size is not zero, a payload header (magic, protocol version 5) and one XPC
// object. Messages travel in HTTP/2 DATA frames and may span or share frames, so the reader cuts
// them out of a stream's bytes as they arrive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "device/remote/xpc_value.hpp"

namespace morvane::xpc {

inline constexpr uint32_t kWrapperMagic = 0x29B00B92;
inline constexpr uint32_t kPayloadMagic = 0x42133742;
inline constexpr uint32_t kProtocolVersion = 5;
inline constexpr size_t kWrapperSize = 24;
inline constexpr size_t kPayloadHeaderSize = 8;
// Far above any service map (tens of kilobytes); a larger size is a corrupt or hostile stream.
inline constexpr uint64_t kMaxMessageSize = 16 * 1024 * 1024;

enum MessageFlag : uint32_t {
  kFlagAlwaysSet = 0x00000001,
  kFlagDataPresent = 0x00000100,
  kFlagOpeningStream1 = 0x00000200,  // meaning unknown; only in the opening message on stream 1
  kFlagWantingReply = 0x00010000,
  kFlagReply = 0x00020000,
  kFlagInitHandshake = 0x00400000,
};

struct Message {
  uint32_t flags = kFlagAlwaysSet;
  uint64_t id = 0;
  std::optional<Value> body;  // none: a bodyless message (size 0)
};

std::string encodeMessage(const Message& message);

// Collects one stream's bytes and cuts whole messages out of them.
class MessageReader {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole message, none while it is still incomplete, or an error for a bad magic, an
  // oversized message or an undecodable body. After an error the stream is unusable.
  Result<std::optional<Message>> next();

 private:
  std::string buffer_;
};

}  // namespace morvane::xpc
