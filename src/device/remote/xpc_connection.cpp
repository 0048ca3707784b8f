/*
 * Turns a socket's byte stream into XPC messages and answers the HTTP/2 housekeeping along the
 * way. readMore feeds raw bytes to frames_, handle passes DATA content to the message reader of
 * its stream, and finished messages wait in ready_ until nextMessage returns them. Replies to
 * SETTINGS and PING are sent from inside nextMessage, so the peer gets them only while a caller is
 * waiting there.
 */
#include "device/remote/xpc_connection.hpp"

#include <fmt/format.h>

namespace morvane::remote {

namespace {
constexpr size_t kReadChunk = 16 * 1024;
}

Status XpcConnection::send(std::string_view bytes, SteadyTime deadline) {
  return writeAll(fd_, bytes, deadline);
}

Status XpcConnection::readPreface(SteadyTime deadline) {
  std::string got;
  char buf[h2::kPreface.size()];
  while (got.size() < h2::kPreface.size()) {
    // Asks for no more than the rest of the preface, so frames that follow it stay in the socket
    // for readMore. This must therefore run before the first nextMessage.
    auto n = readSome(fd_, buf, h2::kPreface.size() - got.size(), deadline, cancelFd_);
    if (!n) return fail(n.error());
    got.append(buf, *n);
  }
  if (got != h2::kPreface) return fail("http2: bad connection preface");
  return {};
}

Status XpcConnection::readMore(SteadyTime deadline) {
  char buf[kReadChunk];
  auto n = readSome(fd_, buf, sizeof buf, deadline, cancelFd_);
  if (!n) return fail(n.error());
  frames_.append(std::string_view(buf, *n));
  return {};
}

Status XpcConnection::handle(h2::Frame frame, SteadyTime deadline) {
  switch (frame.type) {
    case h2::kData: {
      // Each stream has its own reader because a message may span several DATA frames, and frames
      // of the two streams can alternate.
      xpc::MessageReader* reader = frame.stream == kRootStream    ? &root_
                                   : frame.stream == kReplyStream ? &reply_
                                                                  : nullptr;
      if (reader == nullptr) return {};
      auto content = h2::dataContent(frame);
      if (!content) return fail(content.error());
      reader->append(*content);
      // One frame may complete several messages or none, so the reader is drained until it needs
      // more bytes.
      for (;;) {
        auto m = reader->next();
        if (!m) return fail(m.error());
        if (!*m) return {};
        ready_.push_back(StreamMessage{frame.stream, std::move(**m)});
      }
    }
    case h2::kSettings:
      // An acknowledgement is never acknowledged, or both ends would answer each other without
      // end.
      if (frame.flags & h2::kFlagAck) return {};
      return send(h2::encodeFrame(h2::kSettings, h2::kFlagAck, 0, {}), deadline);
    case h2::kPing:
      if (frame.flags & h2::kFlagAck) return {};
      // HTTP/2 requires the reply to carry the same payload, by which the sender matches it to its
      // PING.
      return send(h2::encodeFrame(h2::kPing, h2::kFlagAck, 0, frame.payload), deadline);
    case h2::kRstStream: {
      // Only the two streams in use matter; a reset of another one leaves the connection running.
      if (frame.stream != kRootStream && frame.stream != kReplyStream) return {};
      auto code = h2::errorCode(frame);
      if (!code) return fail(code.error());
      return fail(fmt::format("http2: stream {} reset (error code {})", frame.stream, *code));
    }
    case h2::kGoAway: {
      auto code = h2::errorCode(frame);
      if (!code) return fail(code.error());
      return fail(fmt::format("http2: GOAWAY (error code {})", *code));
    }
    default:  // HEADERS carry no fields we need; WINDOW_UPDATE and PRIORITY change nothing here
      return {};
  }
}

Result<StreamMessage> XpcConnection::nextMessage(SteadyTime deadline) {
  // Frames already buffered are handled before the socket is read again. Since this runs only
  // while ready_ is empty, queued messages are delivered before a later reset or GOAWAY is
  // noticed.
  while (ready_.empty()) {
    auto frame = frames_.next();
    if (!frame) return fail(frame.error());
    if (*frame) {
      if (auto st = handle(std::move(**frame), deadline); !st) return fail(st.error());
    } else if (auto st = readMore(deadline); !st) {
      return fail(st.error());
    }
  }
  StreamMessage m = std::move(ready_.front());
  ready_.pop_front();
  return m;
}

}  // namespace morvane::remote
