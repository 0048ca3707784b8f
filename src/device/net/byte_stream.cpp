#include "device/net/byte_stream.hpp"

#include "base/os_error.hpp"
#include "base/socket.hpp"

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace morvane::net {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

// A peer that went away must fail the write, not raise SIGPIPE.
#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT;
#endif

}  // namespace

Status readExact(ByteStream& s, size_t n, std::string& out) {
  const size_t start = out.size();
  while (out.size() - start < n) {
    const size_t want = std::min(kReadChunk, n - (out.size() - start));
    const size_t at = out.size();
    out.resize(at + want);
    auto got = s.readSome(out.data() + at, want);
    if (!got) {
      out.resize(at);
      return std::unexpected(got.error());
    }
    out.resize(at + *got);
    if (*got == 0) return fail(Error::wrapping(kErrEOF, "unexpected end of stream"));
  }
  return {};
}

Result<size_t> BufferStream::readSome(char* dst, size_t n) {
  n = std::min(n, rest_.size());
  std::memcpy(dst, rest_.data(), n);
  rest_.remove_prefix(n);
  return n;
}

SocketStream::SocketStream(Fd fd, std::string peer, Millis writeLimit)
    : fd_(std::move(fd)), peer_(std::move(peer)), writeLimit_(writeLimit) {}

Result<size_t> SocketStream::readSome(char* dst, size_t n) {
  for (;;) {
    // No deadline here on purpose: a device may stay silent for as long as the session lives;
    // shutdown() wakes this wait when the stream is closed.
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("read {}: {}", peer_, errnoText(errno)));
    }
    const ssize_t r = ::recv(fd_.get(), dst, n, 0);
    if (r >= 0) return static_cast<size_t>(r);
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == ECONNRESET || errno == ENOTCONN) return 0;
    return fail(fmt::format("read {}: {}", peer_, errnoText(errno)));
  }
}

Status SocketStream::writeAll(std::string_view bytes) {
  const auto deadline = std::chrono::steady_clock::now() + writeLimit_;
  while (!bytes.empty()) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(fmt::format("write {}: i/o timeout", peer_));
    pollfd p{fd_.get(), POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return fail(fmt::format("write {}: {}", peer_, errnoText(errno)));
    if (ready <= 0) continue;
    const ssize_t w = ::send(fd_.get(), bytes.data(), bytes.size(), kSendFlags);
    if (w < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(fmt::format("write {}: {}", peer_, errnoText(errno)));
    }
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  return {};
}

void SocketStream::shutdown() {
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace morvane::net
