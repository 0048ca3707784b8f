/*
 * Opens outgoing and listening TCP sockets for numeric addresses and reports their ports. Both
 * kinds start from numericAddress and newSocket. dialTcp then connects without blocking, using
 * waitWritable to hold the wait to the deadline, and dialTcpThroughProxy builds on dialTcp by
 * writing a preamble that names the real target. The returned Fd owns the socket, and error texts
 * carry the address where one is known.
 */
#include "device/remote/tcp_dial.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "base/socket.hpp"
#include "device/net/proxy_preamble.hpp"

namespace morvane::remote {

namespace {

using AddrInfo = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;

// Port 0 passes here because a listener uses it to ask for a free port. The result owns the whole
// getaddrinfo list, though callers use just its first entry.
Result<AddrInfo> numericAddress(const std::string& host, int port, bool passive) {
  if (port < 0 || port > 65535) return fail(fmt::format("address {}: invalid port", port));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // With AI_NUMERICHOST a host name fails at once instead of starting a DNS lookup that no
  // deadline would cover.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
    return fail(fmt::format("address {}: no suitable address", host));
  return AddrInfo(found, ::freeaddrinfo);
}

Fd newSocket(const addrinfo& ai) {
  return Fd(socketCloexec(ai.ai_family, ai.ai_socktype, ai.ai_protocol));
}

// Gives a timeout in the form poll expects: -1 waits without limit and 0 returns immediately.
// Fractions are cut off, so 0.4 ms left counts as expired.
int msLeft(SteadyTime deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The cap keeps the value within int. A longer wait still works because waitWritable polls again
  // until the real deadline.
  return left.count() <= 0 ? 0 : static_cast<int>(std::min<long long>(left.count(), 1'000'000'000));
}

// Success means only that poll reported an event, which a failed connect also causes, so the
// caller must still read SO_ERROR.
Status waitWritable(int fd, SteadyTime deadline) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int rc = ::poll(&p, 1, msLeft(deadline));
    // The timeout is recomputed on each pass, so signals cannot stretch the wait beyond the
    // deadline.
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail(fmt::format("poll: {}", errnoText(errno)));
    if (rc > 0) return {};
    if (msLeft(deadline) == 0) return fail(kErrTimeout);
  }
}

}  // namespace

std::string joinHostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<Fd> dialTcp(const std::string& host, int port, SteadyTime deadline) {
  const std::string where = joinHostPort(host, port);
  auto ai = numericAddress(host, port, false);
  if (!ai) return fail(Error::wrapping(ai.error(), "dial tcp: " + ai.error().text()));
  Fd fd = newSocket(**ai);
  if (!fd.valid()) return fail(fmt::format("dial tcp {}: socket: {}", where, errnoText(errno)));
  // Must come before connect, which would otherwise block with no regard for the deadline.
  setNonBlocking(fd.get());
  if (::connect(fd.get(), (*ai)->ai_addr, (*ai)->ai_addrlen) != 0) {
    if (errno != EINPROGRESS) return fail(fmt::format("dial tcp {}: connect: {}", where, errnoText(errno)));
    if (auto st = waitWritable(fd.get(), deadline); !st)
      return fail(Error::wrapping(st.error(), fmt::format("dial tcp {}: {}", where, st.error().text())));
    // The outcome of a connect that finished in the background is stored on the socket, not in
    // errno.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(fmt::format("dial tcp {}: connect: {}", where, errnoText(err)));
  }
  // Turns off Nagle's algorithm, so a small write does not wait for the previous one to be
  // acknowledged.
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// Success means the proxy accepted the connection and the preamble was written. No reply is read,
// so it does not show that host:port was reached.
Result<Fd> dialTcpThroughProxy(const std::string& host, int port, uint16_t proxyPort, SteadyTime deadline) {
  const std::string where = joinHostPort(host, port);
  // Checked before the cast to uint16_t, which would turn 65536 into 0.
  if (port <= 0 || port > 0xffff) return fail(fmt::format("dial tcp {}: invalid port", where));
  auto preamble = net::encodeProxyPreamble(host, static_cast<uint16_t>(port));
  if (!preamble) return fail(fmt::format("dial tcp {}: {}", where, preamble.error().text()));
  // The preamble is encoded before this, so a host it cannot express costs no connection.
  auto fd = dialTcp("127.0.0.1", proxyPort, deadline);
  if (!fd) return fail(fd.error());
  if (auto sent = writeAll(fd->get(), *preamble, deadline); !sent)
    return fail(Error::wrapping(sent.error(), fmt::format("dial tcp {} through the tunnel's proxy: {}", where, sent.error().text())));
  return fd;
}

Result<Fd> listenTcpAddress(const std::string& host, int port) {
  const std::string where = joinHostPort(host, port);
  auto ai = numericAddress(host, port, true);
  if (!ai) return fail(Error::wrapping(ai.error(), "listen tcp: " + ai.error().text()));
  Fd fd = newSocket(**ai);
  if (!fd.valid()) return fail(fmt::format("listen tcp {}: socket: {}", where, errnoText(errno)));
  // Has to be set before bind to take effect; it lets a restarted listener reuse a port whose old
  // connections are still in TIME_WAIT.
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), (*ai)->ai_addr, (*ai)->ai_addrlen) != 0)
    return fail(fmt::format("listen tcp {}: bind: {}", where, errnoText(errno)));
  if (::listen(fd.get(), SOMAXCONN) != 0)
    return fail(fmt::format("listen tcp {}: listen: {}", where, errnoText(errno)));
  return fd;
}

// Tells the caller which port the system chose after listening on port 0. A socket of another
// address family gives -1.
int boundPort(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return -1;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return -1;
}

}  // namespace morvane::remote
