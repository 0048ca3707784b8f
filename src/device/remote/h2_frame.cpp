/*
 * Builds outgoing HTTP/2 frames as byte strings and cuts incoming bytes back into Frame values.
 * The outgoing helpers lay out a payload and pass it to encodeFrame, which alone writes the 9-byte
 * header. On the way in, FrameReader collects bytes through append and next takes one frame at a
 * time off the front. dataContent and errorCode then interpret the payload of a frame whose type
 * the caller has already checked.
 */
#include "device/remote/h2_frame.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "device/remote/byte_order.hpp"

namespace morvane::h2 {

using remote::getBE;
using remote::putBE;

std::string encodeFrame(uint8_t type, uint8_t flags, uint32_t stream, std::string_view payload) {
  std::string out;
  out.reserve(kFrameHeaderSize + payload.size());
  // The 24-bit length goes out as its top byte and then its low 16 bits, so 16384 becomes 00 40
  // 00.
  putBE<uint8_t>(out, static_cast<uint8_t>(payload.size() >> 16));
  putBE<uint16_t>(out, static_cast<uint16_t>(payload.size()));
  putBE<uint8_t>(out, type);
  putBE<uint8_t>(out, flags);
  putBE<uint32_t>(out, stream & 0x7fffffff);
  out.append(payload);
  return out;
}

std::string settingsFrame(const Settings& settings) {
  std::string payload;
  for (const auto& [id, value] : settings) {
    putBE<uint16_t>(payload, id);
    putBE<uint32_t>(payload, value);
  }
  return encodeFrame(kSettings, 0, 0, payload);
}

std::string windowUpdateFrame(uint32_t stream, uint32_t increment) {
  std::string payload;
  putBE<uint32_t>(payload, increment & 0x7fffffff);
  return encodeFrame(kWindowUpdate, 0, stream, payload);
}

std::string rstStreamFrame(uint32_t stream, uint32_t errorCode) {
  std::string payload;
  putBE<uint32_t>(payload, errorCode);
  return encodeFrame(kRstStream, 0, stream, payload);
}

std::string goAwayFrame(uint32_t lastStream, uint32_t errorCode) {
  std::string payload;
  putBE<uint32_t>(payload, lastStream & 0x7fffffff);
  putBE<uint32_t>(payload, errorCode);
  return encodeFrame(kGoAway, 0, 0, payload);
}

std::string dataFrames(uint32_t stream, std::string_view bytes) {
  std::string out;
  // The body runs before the test, so empty input still yields one empty DATA frame. 40000 bytes
  // become frames of 16384, 16384 and 7232.
  do {
    const size_t n = std::min(bytes.size(), kMaxFramePayload);
    out += encodeFrame(kData, 0, stream, bytes.substr(0, n));
    bytes.remove_prefix(n);
  } while (!bytes.empty());
  return out;
}

Result<std::string_view> dataContent(const Frame& frame) {
  std::string_view p = frame.payload;
  if (!(frame.flags & kFlagPadded)) return p;
  if (p.empty()) return fail("http2: padded DATA frame without its pad length");
  const size_t pad = static_cast<uint8_t>(p[0]);
  // The pad length byte is itself part of p, so padding can fill at most size - 1 bytes. In a
  // 10-byte payload a pad of 9 leaves empty content, and 10 is an error.
  if (pad >= p.size()) return fail("http2: DATA frame padding longer than the frame");
  return p.substr(1, p.size() - 1 - pad);
}

Result<uint32_t> errorCode(const Frame& frame) {
  // GOAWAY carries the last stream id in its first four bytes, ahead of the code.
  const size_t at = frame.type == kGoAway ? 4 : 0;
  if (frame.payload.size() < at + 4) return fail(fmt::format("http2: frame type {} too short", frame.type));
  return getBE<uint32_t>(std::string_view(frame.payload).substr(at));
}

Result<std::optional<Frame>> FrameReader::next() {
  const std::string_view rest = std::string_view(buffer_).substr(start_);
  // Erasing moves the bytes that rest points into, so callers must return at once and not touch
  // rest again.
  const auto incomplete = [&]() -> Result<std::optional<Frame>> {
    buffer_.erase(0, start_);
    start_ = 0;
    return std::nullopt;
  };
  if (rest.size() < kFrameHeaderSize) return incomplete();
  const auto length = getBE<uint32_t>(rest, 3);
  // Checked before waiting for the payload, so an oversized frame fails on its header alone
  // instead of being buffered.
  if (length > kMaxFramePayload)
    return fail(fmt::format("http2: frame of {} bytes exceeds the maximum frame size", length));
  if (rest.size() < kFrameHeaderSize + length) return incomplete();
  Frame f;
  f.type = static_cast<uint8_t>(rest[3]);
  f.flags = static_cast<uint8_t>(rest[4]);
  f.stream = getBE<uint32_t>(rest.substr(5)) & 0x7fffffff;
  f.payload.assign(rest.substr(kFrameHeaderSize, length));
  start_ += kFrameHeaderSize + length;
  return f;
}

}  // namespace morvane::h2
