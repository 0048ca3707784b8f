#pragma once
// Carries a tunnel's packets between its stream (the CoreDeviceProxy connection after the
// handshake) and an interface of the userspace stack, on one task that does all the stream's
// reading and writing (a TLS session must not be used from two tasks at once).
//
// Packets the stack sends wait in a bounded queue; when it is full the newest packet is dropped,
// as a full network card would: the stack's thread never waits on the device, and TCP sends the
// packet again. The link goes down when the stream ends or breaks, or when the device's bytes
// are out of step; packets larger than the interface's MTU are dropped and the link goes on.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/waker.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::stack {

inline constexpr size_t kLinkQueueBytes = 4 * 1024 * 1024;

class PacketLink {
 public:
  // `stream` is shared with whoever else keeps it open; the link only reads and writes it.
  explicit PacketLink(std::shared_ptr<device::TlsSocket> stream, size_t queueBytes = kLinkQueueBytes);
  ~PacketLink();
  PacketLink(const PacketLink&) = delete;
  PacketLink& operator=(const PacketLink&) = delete;

  // The interface's sink: queues one packet for the device. Never blocks.
  void send(std::string packet);
  // Starts moving packets; `down` runs once, on the link's task, when the link goes down.
  void start(StackInterface& iface, std::function<void(const Error&)> down);
  // Ends the task and waits for it; no packet reaches the interface afterwards.
  void stop();

  bool up() const { return !down_.load(); }
  size_t droppedPackets() const { return dropped_.load(); }

 private:
  void run(StackInterface& iface, const std::function<void(const Error&)>& down);
  Status writeQueued();

  std::shared_ptr<device::TlsSocket> stream_;
  const size_t queueBytes_;
  Waker wake_;
  std::mutex mu_;  // guards queue_ and queued_
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> down_{false};
  std::atomic<size_t> dropped_{0};
  std::thread task_;
};

}  // namespace morvane::stack
