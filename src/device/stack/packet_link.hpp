#pragma once
// Carries a tunnel's packets between its stream (the CoreDeviceProxy connection after the
// handshake) and an interface of the userspace stack, on the stack's loop: the stream is read and
// written without ever waiting (a TLS session is used by the loop alone).
//
// Packets the stack sends wait in a bounded queue; when it is full the newest packet is dropped,
// as a full network card would, and TCP sends it again. One packet per TLS record: the device's
// side takes them one by one; the records of one round go out with one write. The link goes down when the stream ends or breaks, or when the device's
// bytes are out of step; packets larger than the interface's MTU are dropped and the link goes on.
// With a trace installed, every packet that passes, either way, is handed to it.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/packet_splitter.hpp"
#include "device/stack/stack_loop.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::stack {

inline constexpr size_t kLinkQueueBytes = 4 * 1024 * 1024;

// When the stack acknowledges what the link delivered: at once after each batch of packets (a
// host: the device holds a reply's last segment until it sees the ACK), or as TCP usually does,
// with the next segment that goes back or at the stack's next timer (a device's side).
enum class Acks { immediate, delayed };

class PacketLink final : public LoopHandler {
 public:
  // On the loop. `stream` is shared with whoever else keeps it open, and must stay open until
  // the link is retired; the link only reads and writes it.
  PacketLink(StackLoop& loop, std::shared_ptr<device::TlsSocket> stream, Acks acks = Acks::immediate,
             size_t queueBytes = kLinkQueueBytes);
  ~PacketLink() override;

  // Starts moving packets into `iface`; `down` runs once, on the loop, when the link goes down.
  void start(StackInterface& iface, std::function<void(const Error&)> down);
  // Queues one packet for the device. Never blocks.
  void send(std::string_view packet);
  // Stops using the stream, without a word to `down`: the owner is taking the tunnel apart.
  void detach();

  // Any task.
  bool up() const { return !down_.load(); }

  void onReady(unsigned ready) override;

 private:
  void readSome();
  void flush();
  void scheduleFlush();
  void updateInterest();
  void goDown(const Error& why);

  StackLoop& loop_;
  std::shared_ptr<device::TlsSocket> stream_;
  const Acks acks_;
  const size_t queueBytes_;
  StackInterface* iface_ = nullptr;
  std::function<void(const Error&)> onDown_;
  std::optional<PacketSplitter> splitter_;
  std::string readBuf_;
  std::deque<std::string> queue_;
  size_t queued_ = 0;
  std::string out_;      // sealed records (or a plain stream's bytes) not yet taken by the socket
  size_t outSent_ = 0;
  bool flushQueued_ = false;
  device::TlsSocket::Wait readWait_ = device::TlsSocket::Wait::readable;
  bool writeBlocked_ = false;  // the socket is full: the rest goes when it is writable
  unsigned interest_ = 0;
  std::atomic<bool> down_{false};
};

}  // namespace morvane::stack
