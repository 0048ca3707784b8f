#pragma once
// The process's userspace TCP/IP stack (lwIP, one per process: its interfaces, connections and
// thread are process-wide). Each tunnel is one interface on it with the tunnel's own IPv6 address
// and MTU: packets the device sends go in through deliver(), packets the stack sends come out
// through the interface's sink. Nothing outside this folder sees lwIP.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::stack {

using Ipv6Address = std::array<unsigned char, 16>;

// "fd00::1" → bytes; fails on anything but a numeric IPv6 address.
Result<Ipv6Address> parseIpv6(const std::string& text);

// Takes one whole IPv6 packet the stack sends. Runs on the stack's thread with its lock held, so
// it must never block: it queues the packet or drops it.
using PacketSink = std::function<void(std::string packet)>;

class StackInterface {
 public:
  // Adds an interface with `address`/64 and `mtu`, up at once (no duplicate-address detection,
  // no router solicitations), starting the stack first if needed.
  static Result<std::unique_ptr<StackInterface>> add(const std::string& address, uint32_t mtu, PacketSink sink);
  // Removes the interface: connections on its address are aborted.
  ~StackInterface();
  StackInterface(const StackInterface&) = delete;
  StackInterface& operator=(const StackInterface&) = delete;

  // One packet from the tunnel. Packets for any other destination than this interface's address
  // (or a multicast group) are dropped, so the stack never forwards between tunnels. Received
  // data is acknowledged at once: the device holds a reply's last segment until it sees the ACK.
  void deliver(std::string_view packet);

  const Ipv6Address& address() const { return address_; }
  uint32_t mtu() const { return mtu_; }

  struct Impl;

 private:
  StackInterface(Ipv6Address address, uint32_t mtu);

  const Ipv6Address address_;
  const uint32_t mtu_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace morvane::stack
