#include "device/stack/packet_link.hpp"

#include <openssl/ssl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/stack/packet_splitter.hpp"

namespace morvane::stack {

namespace {
// How long one packet may take to go out before the device counts as gone.
constexpr std::chrono::milliseconds kPacketWriteLimit{10000};
constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxPacket = 0xffff;  // what one of the stack's packet buffers holds
}  // namespace

PacketLink::PacketLink(std::shared_ptr<device::TlsSocket> stream, size_t queueBytes)
    : stream_(std::move(stream)), queueBytes_(queueBytes) {}

PacketLink::~PacketLink() {
  stop();
}

void PacketLink::send(std::string packet) {
  {
    std::lock_guard lock(mu_);
    if (queued_ + packet.size() > queueBytes_) {
      dropped_.fetch_add(1);
      return;
    }
    queued_ += packet.size();
    queue_.push_back(std::move(packet));
  }
  wake_.notify();
}

void PacketLink::start(StackInterface& iface, std::function<void(const Error&)> down) {
  // One write per packet: a small packet must not wait for the ACK of the one before it (the
  // multiplexer's socket may be TCP on loopback; a UNIX socket ignores the option).
  net::configureMessageSocket(stream_->fd());
  task_ = std::thread([this, &iface, down = std::move(down)] { run(iface, down); });
}

void PacketLink::stop() {
  stopping_.store(true);
  wake_.notify();
  if (task_.joinable()) task_.join();
}

Status PacketLink::writeQueued() {
  for (;;) {
    std::string packet;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return {};
      packet = std::move(queue_.front());
      queue_.pop_front();
      queued_ -= packet.size();
    }
    // One packet per write: the device's side reads them one by one.
    const auto deadline = std::chrono::steady_clock::now() + kPacketWriteLimit;
    if (auto sent = stream_->writeAll(packet, deadline); !sent) return sent;
  }
}

void PacketLink::run(StackInterface& iface, const std::function<void(const Error&)>& down) {
  PacketSplitter splitter(std::min<size_t>(iface.mtu(), kMaxPacket));
  std::string buf(kReadChunk, '\0');
  auto onPacket = [&](std::string_view packet) { iface.deliver(packet); };
  Error why("tunnel: link stopped");
  while (!stopping_.load()) {
    wake_.clear();
    if (auto sent = writeQueued(); !sent) {
      why = sent.error();
      break;
    }
    // Bytes TLS already holds are read before waiting on the socket, which would not show them.
    const bool buffered = stream_->tls() && SSL_pending(stream_->tls()) > 0;
    if (!buffered) {
      pollfd p[2] = {{stream_->fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0 && errno != EINTR) {
        why = Error("tunnel: poll failed");
        break;
      }
      if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    }
    // Nothing waits here: the socket said it has bytes (or TLS holds some).
    auto n = stream_->readSome(buf.data(), buf.size(), std::chrono::steady_clock::now());
    if (!n && n.error().is(kErrTimeout)) continue;  // a TLS record not yet whole
    if (!n) {
      why = n.error();
      break;
    }
    if (auto fed = splitter.feed(std::string_view(buf.data(), *n), onPacket); !fed) {
      why = fed.error();
      break;
    }
  }
  down_.store(true);
  if (!stopping_.load()) down(why);
}

}  // namespace morvane::stack
