#pragma once
// A TCP socket of the userspace stack, owned: closed once when it goes. Its number is the
// stack's, never an OS descriptor. One task may read while another writes; closing waits for
// both to be done, which the owner ensures.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "device/stack/ip_stack.hpp"

namespace morvane::stack {

using Millis = std::chrono::milliseconds;

class StackSocket {
 public:
  StackSocket() = default;
  StackSocket(StackSocket&& o) noexcept;
  StackSocket& operator=(StackSocket&& o) noexcept;
  StackSocket(const StackSocket&) = delete;
  StackSocket& operator=(const StackSocket&) = delete;
  ~StackSocket();

  // Errors read "connect [fd00::1]:58783: <reason>"; a device that does not answer in time gives
  // kErrTimeout.
  static Result<StackSocket> connect(const Ipv6Address& address, uint16_t port, Millis limit);
  static Result<StackSocket> listen(const Ipv6Address& address, uint16_t port);
  // The next client, or kErrTimeout when none comes within `wait`.
  Result<StackSocket> accept(Millis wait);

  // Up to n bytes; 0 at the end of the stream; kErrTimeout when nothing came within `wait`.
  Result<size_t> receive(char* dst, size_t n, Millis wait);
  Status sendAll(std::string_view bytes);
  void shutdownWrite();

  bool valid() const { return sock_ >= 0; }

 private:
  explicit StackSocket(int sock) : sock_(sock) {}
  void close();

  int sock_ = -1;
  Millis receiveWait_{-1};  // what the socket's receive timeout is set to
};

}  // namespace morvane::stack
