#pragma once
// An interface of the process's userspace TCP/IP stack: one tunnel, with our IPv6 address inside
// it and its MTU. Packets the device sends go in through deliver(); packets the stack sends come
// out through the sink. Lives on the stack's loop (stack_loop.hpp): created, used and destroyed
// there only. Nothing outside this folder sees lwIP.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct netif;

namespace morvane::stack {

using Ipv6Address = std::array<unsigned char, 16>;

// "fd00::1" → bytes; fails on anything but a numeric IPv6 address.
Result<Ipv6Address> parseIpv6(const std::string& text);
std::string formatIpv6(const Ipv6Address& address);

// Takes one whole IPv6 packet the stack sends; must not block.
using PacketSink = std::function<void(std::string_view packet)>;

class StackInterface {
 public:
  // Adds an interface with `address`/64 and `mtu`, up at once (no duplicate-address detection,
  // no router solicitations).
  static Result<std::unique_ptr<StackInterface>> add(const Ipv6Address& address, uint32_t mtu, PacketSink sink);
  // Removes the interface; connections still bound to it are aborted by the stack.
  ~StackInterface();
  StackInterface(const StackInterface&) = delete;
  StackInterface& operator=(const StackInterface&) = delete;

  // One packet from the tunnel. Packets for any other destination than this interface's address
  // (or a multicast group) are dropped, so the stack never forwards between tunnels.
  void deliver(std::string_view packet);

  const Ipv6Address& address() const { return address_; }
  uint32_t mtu() const { return mtu_; }
  netif* raw();

  struct Impl;

 private:
  StackInterface(const Ipv6Address& address, uint32_t mtu);

  const Ipv6Address address_;
  const uint32_t mtu_;
  std::unique_ptr<Impl> impl_;
};

// What one of the stack's error codes (err_t) means, in the usual network wording.
std::string stackErrorText(int err);

// Sends at once the ACK of every connection that holds one back for its timer: the device holds
// a reply's last segment until it sees the ACK. Called after each batch of delivered packets.
void acknowledgeNow();

}  // namespace morvane::stack
