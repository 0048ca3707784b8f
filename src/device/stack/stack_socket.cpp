#include "device/stack/stack_socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fmt/format.h>

extern "C" {
#include <lwip/sockets.h>
}

#include "base/os_error.hpp"
#include "base/socket.hpp"

namespace morvane::stack {

namespace {

// How long one send may wait for the device's window to open.
constexpr Millis kSendLimit{15000};

sockaddr_in6 socketAddress(const Ipv6Address& address, uint16_t port) {
  sockaddr_in6 sa{};
  sa.sin6_family = AF_INET6;
  sa.sin6_port = htons(port);
  std::memcpy(&sa.sin6_addr, address.data(), address.size());
  return sa;
}

std::string where(const Ipv6Address& address, uint16_t port) {
  char text[64] = "?";
  lwip_inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return fmt::format("[{}]:{}", text, port);
}

void setTimeout(int sock, int option, Millis wait) {
  timeval tv{};
  tv.tv_sec = static_cast<long>(wait.count() / 1000);
  tv.tv_usec = static_cast<long>(wait.count() % 1000 * 1000);
  lwip_setsockopt(sock, SOL_SOCKET, option, &tv, sizeof tv);
}

void setNoDelay(int sock) {
  const int one = 1;
  lwip_setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

int newSocket() {
  return lwip_socket(AF_INET6, SOCK_STREAM, 0);
}

}  // namespace

StackSocket::StackSocket(StackSocket&& o) noexcept
    : sock_(std::exchange(o.sock_, -1)), receiveWait_(std::exchange(o.receiveWait_, Millis(-1))) {}

StackSocket& StackSocket::operator=(StackSocket&& o) noexcept {
  if (this != &o) {
    close();
    sock_ = std::exchange(o.sock_, -1);
    receiveWait_ = std::exchange(o.receiveWait_, Millis(-1));
  }
  return *this;
}

StackSocket::~StackSocket() {
  close();
}

void StackSocket::close() {
  if (sock_ >= 0) lwip_close(sock_);
  sock_ = -1;
}

Result<StackSocket> StackSocket::connect(const Ipv6Address& address, uint16_t port, Millis limit) {
  const std::string to = where(address, port);
  StackSocket s(newSocket());
  if (!s.valid()) return fail(fmt::format("connect {}: socket: {}", to, errnoText(errno)));
  const sockaddr_in6 sa = socketAddress(address, port);
  lwip_fcntl(s.sock_, F_SETFL, O_NONBLOCK);
  if (lwip_connect(s.sock_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
    if (errno != EINPROGRESS) return fail(fmt::format("connect {}: {}", to, errnoText(errno)));
    pollfd p{s.sock_, POLLOUT, 0};
    const int rc = lwip_poll(&p, 1, static_cast<int>(limit.count()));
    if (rc == 0) return fail(Error::wrapping(kErrTimeout, fmt::format("connect {}: {}", to, kErrTimeout.text())));
    int err = 0;
    socklen_t len = sizeof err;
    lwip_getsockopt(s.sock_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (rc < 0 || err != 0) return fail(fmt::format("connect {}: {}", to, errnoText(err != 0 ? err : errno)));
  }
  lwip_fcntl(s.sock_, F_SETFL, 0);
  setNoDelay(s.sock_);
  setTimeout(s.sock_, SO_SNDTIMEO, kSendLimit);
  return s;
}

Result<StackSocket> StackSocket::listen(const Ipv6Address& address, uint16_t port) {
  const std::string at = where(address, port);
  StackSocket s(newSocket());
  if (!s.valid()) return fail(fmt::format("listen {}: socket: {}", at, errnoText(errno)));
  const sockaddr_in6 sa = socketAddress(address, port);
  if (lwip_bind(s.sock_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || lwip_listen(s.sock_, 16) != 0)
    return fail(fmt::format("listen {}: {}", at, errnoText(errno)));
  return s;
}

Result<StackSocket> StackSocket::accept(Millis wait) {
  pollfd p{sock_, POLLIN, 0};
  const int rc = lwip_poll(&p, 1, static_cast<int>(wait.count()));
  if (rc == 0) return fail(kErrTimeout);
  if (rc < 0) return fail(fmt::format("accept: {}", errnoText(errno)));
  StackSocket client(lwip_accept(sock_, nullptr, nullptr));
  if (!client.valid()) return fail(fmt::format("accept: {}", errnoText(errno)));
  setNoDelay(client.sock_);
  setTimeout(client.sock_, SO_SNDTIMEO, kSendLimit);
  return client;
}

Result<size_t> StackSocket::receive(char* dst, size_t n, Millis wait) {
  if (wait != receiveWait_) {
    setTimeout(sock_, SO_RCVTIMEO, wait);
    receiveWait_ = wait;
  }
  const ssize_t got = lwip_recv(sock_, dst, n, 0);
  if (got >= 0) return static_cast<size_t>(got);
  if (errno == EWOULDBLOCK || errno == EAGAIN) return fail(kErrTimeout);
  return fail(fmt::format("receive: {}", errnoText(errno)));
}

Status StackSocket::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = lwip_send(sock_, bytes.data(), bytes.size(), 0);
    if (sent < 0) return fail(fmt::format("send: {}", errnoText(errno)));
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

void StackSocket::shutdownWrite() {
  lwip_shutdown(sock_, SHUT_WR);
}

}  // namespace morvane::stack
