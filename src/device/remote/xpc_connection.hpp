#pragma once
// One side of a RemoteXPC connection on a socket: HTTP/2 frames carrying XPC messages on streams
// 1 (requests) and 3 (replies). Reading answers the peer's SETTINGS and PING as HTTP/2 requires and
// turns a reset of stream 1 or 3, or a GOAWAY, into an error, so callers see only messages.
// Every read and write has a deadline; a readable cancel descriptor ends a wait early.

#include <cstdint>
#include <deque>
#include <string_view>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "device/remote/h2_frame.hpp"
#include "device/remote/xpc_message.hpp"

namespace morvane::remote {

inline constexpr uint32_t kRootStream = 1;
inline constexpr uint32_t kReplyStream = 3;

struct StreamMessage {
  uint32_t stream = kRootStream;
  xpc::Message message;
};

class XpcConnection {
 public:
  // `fd` stays owned by the caller and must outlive this object.
  explicit XpcConnection(int fd, int cancelFd = -1) : fd_(fd), cancelFd_(cancelFd) {}

  Status send(std::string_view bytes, SteadyTime deadline);

  // Server side: reads and checks the client's connection preface.
  Status readPreface(SteadyTime deadline);
  // The next whole message on stream 1 or 3. DATA on other streams is dropped: RemoteXPC service
  // discovery never uses them. Errors: the socket's (kErrTimeout, kErrEOF, …), a malformed frame
  // or message, "http2: stream N reset (error code C)", "http2: GOAWAY (error code C)".
  Result<StreamMessage> nextMessage(SteadyTime deadline);

 private:
  Status readMore(SteadyTime deadline);
  Status handle(h2::Frame frame, SteadyTime deadline);

  int fd_;
  int cancelFd_;
  h2::FrameReader frames_;
  xpc::MessageReader root_;
  xpc::MessageReader reply_;
  std::deque<StreamMessage> ready_;
};

}  // namespace morvane::remote
