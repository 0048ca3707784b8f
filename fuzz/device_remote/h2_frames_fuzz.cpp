// HTTP/2 frames come from the device. The frame reader must cut any byte stream, fed in pieces of
// any size, into frames no longer than the maximum; the connection reader on top must end every
// stream with a message or an error, never a fault.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/fd.hpp"
#include "base/socket.hpp"
#include "device/remote/h2_frame.hpp"
#include "device/remote/xpc_connection.hpp"

namespace {

void readFrames(std::string_view bytes, size_t piece) {
  using namespace morvane;
  h2::FrameReader reader;
  while (!bytes.empty()) {
    reader.append(bytes.substr(0, piece));
    bytes.remove_prefix(std::min(piece, bytes.size()));
    for (;;) {
      auto f = reader.next();
      if (!f) return;
      if (!*f) break;
      if ((*f)->payload.size() > h2::kMaxFramePayload) __builtin_trap();
      (void)h2::dataContent(**f);
      (void)h2::errorCode(**f);
    }
  }
}

void readMessages(std::string_view bytes) {
  using namespace morvane;
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  Fd ours(sv[0]), theirs(sv[1]);
  const auto deadline = std::chrono::steady_clock::now();  // everything is already buffered
  if (!writeAll(theirs.get(), bytes, deadline)) return;
  ::shutdown(theirs.get(), SHUT_WR);
  remote::XpcConnection conn(ours.get());
  while (conn.nextMessage(deadline)) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  readFrames(bytes, 1 + data[0] % 32);
  readMessages(bytes);
  return 0;
}
