#include "device/stack/packet_link.hpp"

#include <algorithm>

#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/trace/tap.hpp"

namespace morvane::stack {

namespace {
constexpr size_t kPacketReadChunk = 64 * 1024;
// What one round reads before the loop looks at its other descriptors.
constexpr size_t kReadBudget = 256 * 1024;
constexpr size_t kMaxPacket = 0xffff;  // what one of the stack's packet buffers holds
// Sealed bytes kept ready for the socket at most; the queue holds the rest as packets.
constexpr size_t kOutBatch = 256 * 1024;
using Wait = device::TlsSocket::Wait;
}  // namespace

PacketLink::PacketLink(StackLoop& loop, std::shared_ptr<device::TlsSocket> stream, Acks acks, size_t queueBytes)
    : loop_(loop), stream_(std::move(stream)), acks_(acks), queueBytes_(queueBytes), readBuf_(kPacketReadChunk, '\0') {}

PacketLink::~PacketLink() {
  detach();
}

void PacketLink::start(StackInterface& iface, std::function<void(const Error&)> down) {
  iface_ = &iface;
  onDown_ = std::move(down);
  splitter_.emplace(std::min<size_t>(iface.mtu(), kMaxPacket));
  // A small packet must not wait for the ACK of the one before it (the multiplexer's socket may
  // be TCP on loopback; a UNIX socket ignores the option).
  net::configureMessageSocket(stream_->fd());
  stream_->readAhead();
  stream_->gatherWrites();
  updateInterest();
  // TLS may already hold bytes that arrived with the handshake.
  loop_.again(this);
}

void PacketLink::send(std::string_view packet) {
  if (!up()) return;
  if (queued_ + packet.size() > queueBytes_) return;
  queued_ += packet.size();
  queue_.emplace_back(packet);
  if (trace::Sink* sink = trace::sink()) sink->packet(trace::Direction::toDevice, packet);
  scheduleFlush();
}

void PacketLink::scheduleFlush() {
  if (flushQueued_ || writeBlocked_) return;
  flushQueued_ = true;
  loop_.later(this, [this] {
    flushQueued_ = false;
    flush();
  });
}

void PacketLink::onReady(unsigned ready) {
  if (!up()) return;
  if (ready & kWritable) flush();
  if ((ready & kReadable) || ((ready & kWritable) && readWait_ == Wait::writable)) readSome();
}

void PacketLink::readSome() {
  size_t budget = kReadBudget;
  readWait_ = Wait::none;
  while (up()) {
    if (budget == 0) {
      loop_.again(this);
      break;
    }
    Wait wait = Wait::none;
    auto n = stream_->readNow(readBuf_.data(), readBuf_.size(), wait);
    if (!n) return goDown(n.error());
    if (*n == 0) {
      readWait_ = wait;
      break;
    }
    budget -= std::min(budget, *n);
    auto fed = splitter_->feed(std::string_view(readBuf_.data(), *n), [this](std::string_view packet) {
      if (!up()) return;
      if (trace::Sink* sink = trace::sink()) sink->packet(trace::Direction::fromDevice, packet);
      iface_->deliver(packet);
    });
    if (!fed) return goDown(fed.error());
  }
  if (acks_ == Acks::immediate) acknowledgeNow();
  // Reading may have made TLS answer something of its own.
  const size_t sealed = out_.size();
  stream_->takeOutput(out_);
  if (out_.size() != sealed) scheduleFlush();
  updateInterest();
}

void PacketLink::flush() {
  writeBlocked_ = false;
  while (up()) {
    // Sealed a batch at a time, so that memory stays bounded while the socket is slow.
    while (!queue_.empty() && out_.size() - outSent_ < kOutBatch) {
      const std::string& packet = queue_.front();
      if (auto sealed = stream_->seal(packet, out_); !sealed) return goDown(sealed.error());
      queued_ -= packet.size();
      queue_.pop_front();
    }
    if (outSent_ == out_.size()) break;
    auto n = sendNow(stream_->fd(), std::string_view(out_).substr(outSent_));
    if (!n) return goDown(n.error());
    outSent_ += *n;
    if (outSent_ == out_.size() || outSent_ >= kOutBatch) {
      out_.erase(0, outSent_);
      outSent_ = 0;
    }
    if (*n == 0) {
      writeBlocked_ = true;
      break;
    }
  }
  updateInterest();
}

void PacketLink::updateInterest() {
  unsigned want = 0;
  if (up()) {
    // Always readable while up: that is also how the end of the stream shows.
    want = kReadable;
    if (readWait_ == Wait::writable || writeBlocked_) want |= kWritable;
  }
  if (want == interest_) return;
  if (want == 0)
    loop_.forget(stream_->fd());
  else
    loop_.watch(stream_->fd(), want, this);
  interest_ = want;
}

void PacketLink::goDown(const Error& why) {
  if (down_.exchange(true)) return;
  updateInterest();
  queue_.clear();
  queued_ = 0;
  out_.clear();
  outSent_ = 0;
  if (onDown_) onDown_(why);
}

void PacketLink::detach() {
  onDown_ = nullptr;
  goDown(Error("tunnel: link stopped"));
}

}  // namespace morvane::stack
