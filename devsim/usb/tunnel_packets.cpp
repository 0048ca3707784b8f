#include "devsim/usb/tunnel_packets.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "device/stack/ip_stack.hpp"
#include "device/stack/packet_link.hpp"
#include "device/stack/stack_listener.hpp"
#include "device/stack/stack_loop.hpp"

namespace morvane::devsim {

namespace {

// A header whose payload length says `payload` bytes, then those bytes, all junk.
std::string junkPacket(size_t payload) {
  std::string p(40 + payload, '\x5a');
  p[0] = 0x60;
  p[4] = static_cast<char>((payload >> 8) & 0xff);
  p[5] = static_cast<char>(payload & 0xff);
  return p;
}

}  // namespace

Result<std::unique_ptr<TunnelPackets>> TunnelPackets::create(std::shared_ptr<device::TlsSocket> stream,
                                                             const std::string& deviceAddress, uint32_t mtu,
                                                             const std::vector<TunnelPort>& services) {
  auto address = stack::parseIpv6(deviceAddress);
  if (!address) return fail(address.error());
  std::unique_ptr<TunnelPackets> t(new TunnelPackets());
  t->mtu_ = mtu;
  std::vector<TunnelPort> all = services;
  all.push_back({kEchoPort, [p = t.get()](Fd c) { p->echo(std::move(c), SIZE_MAX); }});
  all.push_back({kClosingEchoPort, [p = t.get()](Fd c) { p->echo(std::move(c), kClosingEchoBytes); }});
  stack::StackLoop& loop = stack::StackLoop::get();
  auto parts = loop.call([&]() -> Result<std::unique_ptr<Parts>> {
    auto parts = std::make_unique<Parts>();
    // A device's TCP acknowledges with its reply, as phones do; the host acknowledges at once.
    parts->link = std::make_unique<stack::PacketLink>(loop, std::move(stream), stack::Acks::delayed);
    auto iface = stack::StackInterface::add(*address, mtu, [p = t.get()](std::string_view packet) { p->sink(packet); });
    if (!iface) return fail(iface.error());
    parts->iface = std::move(*iface);
    for (TunnelPort& service : all) {
      auto listener = stack::StackListener::listen(loop, *parts->iface, service.port, std::move(service.serve));
      if (!listener) return fail(listener.error());
      parts->listeners.push_back(std::move(*listener));
    }
    return parts;
  });
  if (!parts) return fail(parts.error());
  t->parts_ = std::move(*parts);
  return t;
}

TunnelPackets::~TunnelPackets() {
  stack::StackLoop& loop = stack::StackLoop::get();
  // The stream is cut first, as when a cable is pulled: nothing more reaches the host, not even
  // the ends of the connections closed below.
  loop.call([&] {
    parts_->link->detach();
    parts_->listeners.clear();
    parts_->iface.reset();
    loop.retire(std::move(parts_->link));
  });
  std::lock_guard lock(mu_);
  for (auto& [task, done] : echoes_) task.join();
}

void TunnelPackets::run(int cancelFd) {
  stack::StackLoop::get().call([&] { parts_->link->start(*parts_->iface, [this](const Error&) { ended_.notify(); }); });
  pollfd p[2] = {{ended_.fd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
  while (::poll(p, cancelFd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
}

void TunnelPackets::apply(PacketFault fault) {
  switch (fault) {
    case PacketFault::none: mute_.store(false); break;
    case PacketFault::mute: mute_.store(true); break;
    case PacketFault::corrupt: corruptNext_.store(true); break;
    case PacketFault::garbage:
    case PacketFault::oversized: {
      std::string junk = junkPacket(fault == PacketFault::garbage ? 64 : mtu_ + 1);
      stack::StackLoop::get().post([this, junk] { parts_->link->send(junk); });
      break;
    }
    case PacketFault::drop: ended_.notify(); break;
  }
}

void TunnelPackets::sink(std::string_view packet) {
  if (mute_.load()) return;
  // The last byte is payload: the host's checksum no longer matches.
  if (packet.size() > 40 && corruptNext_.exchange(false)) {
    std::string damaged(packet);
    damaged.back() = static_cast<char>(damaged.back() ^ 0xff);
    return parts_->link->send(damaged);
  }
  parts_->link->send(packet);
}

// What comes in goes back, up to `limit` bytes, on a task of its own; the stack's loop only hands
// the socket over.
void TunnelPackets::echo(Fd fd, size_t limit) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  for (auto it = echoes_.begin(); it != echoes_.end();) {
    if (it->second->load()) {
      it->first.join();
      it = echoes_.erase(it);
    } else {
      ++it;
    }
  }
  echoes_.emplace_back(std::thread([fd = std::move(fd), done, limit]() mutable {
                         char buf[64 * 1024];
                         for (size_t left = limit; left > 0;) {
                           const ssize_t n = ::recv(fd.get(), buf, std::min(sizeof buf, left), 0);
                           if (n <= 0) break;
                           left -= static_cast<size_t>(n);
                           if (!writeAll(fd.get(), std::string_view(buf, static_cast<size_t>(n)), kNoDeadline)) break;
                         }
                         ::shutdown(fd.get(), limit == SIZE_MAX ? SHUT_WR : SHUT_RDWR);
                         done->store(true);
                       }),
                       done);
}

}  // namespace morvane::devsim
