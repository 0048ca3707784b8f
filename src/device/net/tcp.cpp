#include "device/net/tcp.hpp"

#include "base/os_error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace morvane::net {
namespace {

Result<sockaddr_storage> parseAddress(const std::string& host, uint16_t port, socklen_t& len) {
  sockaddr_storage ss{};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
  } else {
    return fail(fmt::format("connect {}: not a numeric address", hostPort(host, port)));
  }
  return ss;
}

void setKeepAlive(int fd, Millis period) {
  if (period.count() <= 0) return;
  const int on = 1;
  const int secs = static_cast<int>(std::max<int64_t>(1, period.count() / 1000));
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &secs, sizeof secs);
#elif defined(TCP_KEEPALIVE)
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPALIVE, &secs, sizeof secs);
#endif
#ifdef TCP_KEEPINTVL
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &secs, sizeof secs);
#endif
}

Result<std::unique_ptr<SocketStream>> connectThroughProxy(const std::string& host, uint16_t port,
                                                          const ConnectOptions& options) {
  auto preamble = encodeProxyPreamble(host, port);
  if (!preamble) return fail(fmt::format("connect {}: {}", hostPort(host, port), preamble.error().text()));
  ConnectOptions direct = options;
  direct.proxyPort = 0;
  auto stream = connectTcp("127.0.0.1", options.proxyPort, direct);
  if (!stream) return fail(stream.error());
  if (auto sent = (*stream)->writeAll(*preamble); !sent)
    return fail(fmt::format("connect {} through the tunnel's proxy: {}", hostPort(host, port), sent.error().text()));
  return stream;
}

}  // namespace

void configureMessageSocket(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

std::string hostPort(const std::string& host, uint16_t port) {
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

Result<std::unique_ptr<SocketStream>> connectTcp(const std::string& host, uint16_t port,
                                                 const ConnectOptions& options) {
  if (options.proxyPort != 0) return connectThroughProxy(host, port, options);
  socklen_t len = 0;
  auto addr = parseAddress(host, port, len);
  if (!addr) return std::unexpected(addr.error());
  const std::string peer = hostPort(host, port);
  auto failWith = [&](int err) { return fail(fmt::format("connect {}: {}", peer, errnoText(err))); };

  Fd fd(::socket(addr->ss_family, SOCK_STREAM, 0));
  if (!fd.valid()) return failWith(errno);
  ::fcntl(fd.get(), F_SETFD, FD_CLOEXEC);
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) | O_NONBLOCK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&*addr), len) < 0) {
    if (errno != EINPROGRESS) return failWith(errno);
    pollfd p{fd.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(options.connectLimit.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return fail(fmt::format("connect {}: i/o timeout", peer));
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (ready < 0 || err != 0) return failWith(ready < 0 ? errno : err);
  }
  setKeepAlive(fd.get(), options.keepAlivePeriod);
  configureMessageSocket(fd.get());
  return std::make_unique<SocketStream>(std::move(fd), peer, options.writeLimit);
}

}  // namespace morvane::net
