/*
 * Frames chunks and ties a streamed connection's place to its socket's lifetime.
 */
#include "http/stream_socket.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

namespace morvane::http {

std::string chunk(std::string_view bytes) {
  // The size is hexadecimal: 26 bytes start with "1a". Empty input gives "0\r\n\r\n", which ends
  // the body.
  return fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes);
}

StreamSocket::StreamSocket(Fd sock, bool chunked, int stopFd, std::function<void()> release)
    : sock_(std::move(sock)), chunked_(chunked), stopFd_(stopFd), release_(std::move(release)) {}

StreamSocket::~StreamSocket() {
  release_();
}

void StreamSocket::discardUnsent() {
  const linger now{1, 0};
  ::setsockopt(sock_.get(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

}  // namespace morvane::http
