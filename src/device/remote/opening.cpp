/*
 * Composes the byte strings that each side writes when a RemoteXPC connection opens, without doing
 * any I/O. XPC messages are encoded first and then wrapped in DATA frames, while SETTINGS,
 * WINDOW_UPDATE and HEADERS are built directly as frames. The caller sends each string as it
 * stands, since the order inside it is part of the protocol.
 */
#include "device/remote/opening.hpp"

#include "device/remote/h2_frame.hpp"
#include "device/remote/xpc_connection.hpp"
#include "device/remote/xpc_message.hpp"

namespace morvane::remote {

namespace {

// Without a body the message carries only its flags, which differs from one holding an empty
// Dictionary; the openings below use both forms.
std::string message(uint32_t stream, uint32_t flags, std::optional<xpc::Value> body = std::nullopt) {
  return h2::dataFrames(stream, xpc::encodeMessage(xpc::Message{flags, 0, std::move(body)}));
}

const uint32_t kOpenRoot = xpc::kFlagAlwaysSet;
const uint32_t kOpenRootEnd = xpc::kFlagAlwaysSet | xpc::kFlagOpeningStream1;
const uint32_t kOpenReply = xpc::kFlagAlwaysSet | xpc::kFlagInitHandshake;

}  // namespace

std::string openingSettings() {
  return h2::settingsFrame({{h2::kMaxConcurrentStreams, kMaxStreams}, {h2::kInitialWindowSize, kWindowSize}});
}

std::string clientOpening() {
  std::string out(h2::kPreface);
  out += openingSettings();
  // SETTINGS changes the window of streams only, so the connection's own window is raised on
  // stream 0. The increment is 1048576 - 65535 = 983041, which adds to the default rather than
  // replacing it.
  out += h2::windowUpdateFrame(0, kWindowSize - kDefaultWindowSize);
  out += h2::encodeFrame(h2::kHeaders, h2::kFlagEndHeaders, kRootStream, {});
  out += message(kRootStream, kOpenRoot, xpc::Dictionary{});
  out += h2::encodeFrame(h2::kHeaders, h2::kFlagEndHeaders, kReplyStream, {});
  out += message(kRootStream, kOpenRootEnd);
  out += message(kReplyStream, kOpenReply);
  return out;
}

std::string deviceOpening() {
  std::string out = openingSettings();
  out += message(kRootStream, kOpenRoot, xpc::Dictionary{});
  out += message(kReplyStream, kOpenReply);
  out += message(kRootStream, kOpenRootEnd);
  return out;
}

std::string hostAnnounce(const xpc::Uuid& hostUuid) {
  xpc::Dictionary properties;
  properties.add("RemoteXPCVersionFlags", kRemoteXpcVersionFlags).add("SensitivePropertiesVisible", true);
  xpc::Dictionary body;
  // handshakeBody recognises this message by the exact MessageType text.
  body.add("MessageType", "Handshake")
      .add("MessagingProtocolVersion", kMessagingProtocolVersion)
      .add("UUID", hostUuid)
      .add("Properties", std::move(properties))
      .add("Services", xpc::Dictionary{});
  return h2::dataFrames(
      kRootStream, xpc::encodeMessage(xpc::Message{xpc::kFlagAlwaysSet | xpc::kFlagDataPresent, 1, std::move(body)}));
}

}  // namespace morvane::remote
