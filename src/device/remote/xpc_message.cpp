/*
 * Packs XPC messages into bytes and cuts them back out of a stream. Both directions share one
 * layout: flags at offset 4, payload size at 8, id at 16, then the payload header and encoded
 * body. The reader removes a message's bytes only once it has decoded completely.
 */
#include "device/remote/xpc_message.hpp"

#include <fmt/format.h>

#include "device/remote/byte_order.hpp"
#include "device/remote/xpc_codec.hpp"

namespace morvane::xpc {

using remote::getLE;
using remote::putLE;

std::string encodeMessage(const Message& message) {
  std::string payload;
  if (message.body) {
    putLE<uint32_t>(payload, kPayloadMagic);
    putLE<uint32_t>(payload, kProtocolVersion);
    encode(*message.body, payload);
  }
  std::string out;
  putLE<uint32_t>(out, kWrapperMagic);
  putLE<uint32_t>(out, message.flags);
  // The size covers the 8-byte payload header as well as the body, so a bodyless message writes 0.
  putLE<uint64_t>(out, payload.size());
  putLE<uint64_t>(out, message.id);
  out += payload;
  return out;
}

Result<std::optional<Message>> MessageReader::next() {
  if (buffer_.size() < kWrapperSize) return std::nullopt;
  const std::string_view head(buffer_.data(), kWrapperSize);
  if (getLE<uint32_t>(head) != kWrapperMagic)
    return fail(fmt::format("xpc: bad message magic {:#010x}", getLE<uint32_t>(head)));
  const auto size = getLE<uint64_t>(head.substr(8));
  // Checked before waiting for the payload, so an excessive size fails at once; it also keeps the
  // sums of kWrapperSize + size from overflowing.
  if (size > kMaxMessageSize) return fail(fmt::format("xpc: message of {} bytes is too large", size));
  if (buffer_.size() < kWrapperSize + size) return std::nullopt;

  Message m;
  m.flags = getLE<uint32_t>(head.substr(4));
  m.id = getLE<uint64_t>(head.substr(16));
  if (size > 0) {
    const std::string_view payload(buffer_.data() + kWrapperSize, size);
    if (size < kPayloadHeaderSize || getLE<uint32_t>(payload) != kPayloadMagic)
      return fail("xpc: message payload without its header");
    // The version field is not checked: only 5 has been seen, and the body layout is what matters.
    auto body = decode(payload.substr(kPayloadHeaderSize));
    if (!body) return fail(body.error());
    m.body = std::move(*body);
  }
  buffer_.erase(0, kWrapperSize + size);
  return m;
}

}  // namespace morvane::xpc
