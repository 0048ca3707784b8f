#include "base/socket.hpp"
#include "base/os_error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace morvane {

const Error& kErrTimeout = Error::lasting("i/o timeout");
const Error& kErrEOF = Error::lasting("EOF");
const Error& kErrCanceled = Error::lasting("operation was canceled");

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;
#else
constexpr int kSendFlags = 0;  // SIGPIPE is ignored process-wide at start
#endif

int msUntil(SteadyTime deadline) {
  if (deadline == kNoDeadline) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

// poll for `events` on fd, or readability of cancelFd.
Status waitFor(int fd, short events, SteadyTime deadline, int cancelFd) {
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
    const int rc = ::poll(p, cancelFd >= 0 ? 2 : 1, msUntil(deadline));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail(fmt::format("poll: {}", errnoText(errno)));
    if (cancelFd >= 0 && p[1].revents != 0) return fail(kErrCanceled);
    if (p[0].revents != 0) return {};
    if (rc == 0 && msUntil(deadline) == 0) return fail(kErrTimeout);
  }
}

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// A numeric IPv4 or IPv6 address ("fe80::1%utun4" with its zone), or "localhost"; no name is
// resolved: every address this program dials or listens on is numeric.
Result<SocketAddress> numericAddress(const std::string& host, int port) {
  if (port < 0 || port > 65535) return fail(fmt::format("address {}: invalid port", port));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string h = host == "localhost" ? "127.0.0.1" : host;
  if (::getaddrinfo(h.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
    return fail(fmt::format("address {}: no suitable address", host));
  SocketAddress out;
  std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
  out.size = found->ai_addrlen;
  ::freeaddrinfo(found);
  return out;
}

}  // namespace

// SOCK_CLOEXEC and accept4 set the flag atomically; where they are missing (macOS), a child spawned
// by another thread in between could inherit the socket.
Result<size_t> sendNow(int fd, std::string_view data) {
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), kSendFlags | MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return fail(fmt::format("write: {}", errnoText(errno)));
  }
}

int socketCloexec(int domain, int type, int protocol) {
#ifdef SOCK_CLOEXEC
  return ::socket(domain, type | SOCK_CLOEXEC, protocol);
#else
  const int fd = ::socket(domain, type, protocol);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

int acceptCloexec(int listener) {
#ifdef SOCK_CLOEXEC
  return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
#else
  const int fd = ::accept(listener, nullptr, nullptr);
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#endif
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool isLoopbackHost(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  if (host == "localhost") return true;
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return ::inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string joinHostPort(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

Result<Fd> listenTcp(const std::string& host, int port) {
  const std::string addr = joinHostPort(host, port);
  auto sa = numericAddress(host, port);
  if (!sa) return fail(Error::wrapping(sa.error(), "listen tcp: " + sa.error().text()));
  Fd fd(socketCloexec(sa->storage.ss_family, SOCK_STREAM, 0));
  if (!fd.valid()) return fail(fmt::format("listen tcp {}: socket: {}", addr, errnoText(errno)));
  const int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd.get(), sa->get(), sa->size) != 0) {
    return fail(fmt::format("listen tcp {}: bind: {}", addr, errnoText(errno)));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail(fmt::format("listen tcp {}: listen: {}", addr, errnoText(errno)));
  return fd;
}

Result<Fd> dialTcp(const std::string& host, int port, SteadyTime deadline,
                   const std::function<Status(int fd)>& beforeConnect) {
  const std::string where = joinHostPort(host, port);
  auto sa = numericAddress(host, port);
  if (!sa) return fail(Error::wrapping(sa.error(), "dial tcp: " + sa.error().text()));
  Fd fd(socketCloexec(sa->storage.ss_family, SOCK_STREAM, 0));
  if (!fd.valid()) return fail(fmt::format("dial tcp {}: socket: {}", where, errnoText(errno)));
  setNonBlocking(fd.get());
  if (beforeConnect) {
    if (auto ready = beforeConnect(fd.get()); !ready)
      return fail(Error::wrapping(ready.error(), fmt::format("dial tcp {}: {}", where, ready.error().text())));
  }
  if (::connect(fd.get(), sa->get(), sa->size) != 0) {
    if (errno != EINPROGRESS) return fail(fmt::format("dial tcp {}: connect: {}", where, errnoText(errno)));
    if (auto st = waitFor(fd.get(), POLLOUT, deadline, -1); !st) {
      return fail(Error::wrapping(st.error(), fmt::format("dial tcp {}: {}", where, st.error().text())));
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(fmt::format("dial tcp {}: connect: {}", where, errnoText(err)));
  }
  const int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

Result<Fd> connectTcp(std::string_view hostPort, SteadyTime deadline) {
  const size_t colon = hostPort.rfind(':');
  int port = -1;
  if (colon != std::string_view::npos)
    std::from_chars(hostPort.data() + colon + 1, hostPort.data() + hostPort.size(), port);
  return dialTcp(std::string(colon == std::string_view::npos ? hostPort : hostPort.substr(0, colon)), port, deadline);
}

Status waitReadable(int fd, SteadyTime deadline, int cancelFd) {
  return waitFor(fd, POLLIN, deadline, cancelFd);
}

Result<size_t> readSome(int fd, char* buf, size_t size, SteadyTime deadline, int cancelFd) {
  for (;;) {
    const ssize_t n = ::recv(fd, buf, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return fail(kErrEOF);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(fmt::format("read: {}", errnoText(errno)));
    if (auto st = waitFor(fd, POLLIN, deadline, cancelFd); !st) return fail(st.error());
  }
}

Status writeAll(int fd, std::string_view data, SteadyTime deadline) {
  while (!data.empty()) {
    auto n = sendNow(fd, data);
    if (!n) return fail(n.error());
    data.remove_prefix(*n);
    if (*n > 0) continue;
    if (auto st = waitFor(fd, POLLOUT, deadline, -1); !st) return fail(st.error());
  }
  return {};
}

namespace {
// The port of a socket's own end, or of its peer's.
int portOf(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &len) : ::getsockname(fd, sa, &len)) != 0) return -1;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
  if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&ss)->sin_port);
  return -1;
}
}  // namespace

int localPort(int fd) {
  return portOf(fd, false);
}

int peerPort(int fd) {
  return portOf(fd, true);
}

}  // namespace morvane
