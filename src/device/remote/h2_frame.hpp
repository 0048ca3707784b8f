#pragma once
// The HTTP/2 frames RemoteXPC uses (RFC 9113, cleartext, no header fields): a 9-byte big-endian
// header (24-bit length, type, flags, 31-bit stream id), then the payload. Neither side raises
// SETTINGS_MAX_FRAME_SIZE, so a longer payload means the stream is not HTTP/2 at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace morvane::h2 {

inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr size_t kFrameHeaderSize = 9;
inline constexpr size_t kMaxFramePayload = 16384;

enum FrameType : uint8_t {
  kData = 0x0,
  kHeaders = 0x1,
  kPriority = 0x2,
  kRstStream = 0x3,
  kSettings = 0x4,
  kPing = 0x6,
  kGoAway = 0x7,
  kWindowUpdate = 0x8,
};

enum FrameFlag : uint8_t {
  kFlagAck = 0x01,  // SETTINGS, PING
  kFlagEndHeaders = 0x04,
  kFlagPadded = 0x08,
};

enum SettingId : uint16_t {
  kMaxConcurrentStreams = 0x3,
  kInitialWindowSize = 0x4,
};

struct Frame {
  uint8_t type = kData;
  uint8_t flags = 0;
  uint32_t stream = 0;
  std::string payload;
};

using Settings = std::vector<std::pair<uint16_t, uint32_t>>;

std::string encodeFrame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload);
std::string settingsFrame(const Settings& settings);
std::string windowUpdateFrame(uint32_t stream, uint32_t increment);
std::string rstStreamFrame(uint32_t stream, uint32_t errorCode);
std::string goAwayFrame(uint32_t lastStream, uint32_t errorCode);
// DATA frames carrying `bytes` on `stream`, split at the maximum frame size.
std::string dataFrames(uint32_t stream, std::string_view bytes);

// A DATA frame's content without its padding; an error when the padding length is impossible.
Result<std::string_view> dataContent(const Frame& frame);
// The error code of a RST_STREAM or GOAWAY frame; an error when the payload is too short.
Result<uint32_t> errorCode(const Frame& frame);

// Cuts frames out of a connection's bytes as they arrive.
class FrameReader {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole frame, none while it is incomplete, or an error for an oversized frame
  // (after which the connection is unusable).
  Result<std::optional<Frame>> next();

 private:
  std::string buffer_;
  size_t start_ = 0;  // consumed prefix, dropped once per read so many small frames stay cheap
};

}  // namespace morvane::h2
