#include "device/net/tcp.hpp"

#include <fmt/format.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/os_error.hpp"
#include "device/net/proxy_clients.hpp"

namespace morvane::net {
namespace {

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

}  // namespace

void configureMessageSocket(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
#ifdef SO_NOSIGPIPE
  ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

Result<Fd> dialThroughProxy(const std::string& host, int port, uint16_t proxyPort, SteadyTime deadline) {
  const std::string where = joinHostPort(host, port);
  if (port < 1 || port > 0xffff) return fail(fmt::format("dial tcp {}: invalid port", where));
  auto preamble = encodeProxyPreamble(host, static_cast<uint16_t>(port));
  if (!preamble) return fail(fmt::format("dial tcp {}: {}", where, preamble.error().text()));
  // Bound first, so the proxy knows this connection for one of the program's own.
  uint16_t source = 0;
  auto fd = dialTcp("127.0.0.1", proxyPort, deadline, [&](int s) -> Status {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) return fail("bind: " + errnoText(errno));
    const int bound = localPort(s);
    if (bound <= 0) return fail("bind: no local port");
    source = static_cast<uint16_t>(bound);
    markOwnProxyClient(proxyPort, source);
    return {};
  });
  if (!fd) {
    if (source != 0) unmarkOwnProxyClient(proxyPort, source);
    return fail(fd.error());
  }
  if (auto sent = writeAll(fd->get(), *preamble, deadline); !sent) {
    unmarkOwnProxyClient(proxyPort, source);
    return fail(Error::wrapping(sent.error(), fmt::format("dial tcp {} through the tunnel's proxy: {}", where, sent.error().text())));
  }
  return fd;
}

Result<std::unique_ptr<SocketStream>> connectTcp(const std::string& host, uint16_t port,
                                                 const ConnectOptions& options) {
  const auto deadline = std::chrono::steady_clock::now() + options.connectLimit;
  auto fd = options.proxyPort != 0 ? dialThroughProxy(host, port, options.proxyPort, deadline)
                                   : dialTcp(host, port, deadline);
  if (!fd) return fail(fd.error());
  setKeepAlive(fd->get(), options.keepAlivePeriod);
  configureMessageSocket(fd->get());
  return std::make_unique<SocketStream>(std::move(*fd), joinHostPort(host, port), options.writeLimit);
}

}  // namespace morvane::net
