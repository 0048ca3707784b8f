#include "devsim/usb/tunnel_packets.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>


namespace morvane::devsim {

namespace {
constexpr stack::Millis kAcceptWait{100};
constexpr stack::Millis kEchoWait{100};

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
  std::unique_ptr<TunnelPackets> t(new TunnelPackets());
  t->mtu_ = mtu;
  t->link_ = std::make_unique<stack::PacketLink>(std::move(stream));
  auto iface = stack::StackInterface::add(deviceAddress, mtu, [p = t.get()](std::string packet) { p->sink(std::move(packet)); });
  if (!iface) return fail(iface.error());
  t->iface_ = std::move(*iface);
  std::vector<TunnelPort> all = services;
  all.push_back({kEchoPort, nullptr});
  for (TunnelPort& service : all) {
    auto socket = stack::StackSocket::listen(t->iface_->address(), service.port);
    if (!socket) return fail(socket.error());
    Listener& l = t->listeners_.emplace_back();
    l.socket = std::move(*socket);
    l.service = std::move(service);
  }
  for (Listener& l : t->listeners_) l.task = std::thread([p = t.get(), &l] { p->acceptLoop(l); });
  return t;
}

TunnelPackets::~TunnelPackets() {
  // The stream is cut first, as when a cable is pulled: nothing more reaches the host, not even
  // the ends of the connections closed below.
  link_->stop();
  stopping_.store(true);
  for (Listener& l : listeners_) l.task.join();
  // Removing the interface aborts the connections still open inside the tunnel.
  iface_.reset();
  std::lock_guard lock(mu_);
  splices_.clear();
  for (auto& [task, done] : echoes_) task.join();
}

void TunnelPackets::run(int cancelFd) {
  link_->start(*iface_, [this](const Error&) { ended_.notify(); });
  pollfd p[2] = {{ended_.fd(), POLLIN, 0}, {cancelFd, POLLIN, 0}};
  while (::poll(p, cancelFd >= 0 ? 2 : 1, -1) < 0 && errno == EINTR) {
  }
}

void TunnelPackets::apply(PacketFault fault) {
  switch (fault) {
    case PacketFault::none: mute_.store(false); break;
    case PacketFault::mute: mute_.store(true); break;
    case PacketFault::corrupt: corruptNext_.store(true); break;
    case PacketFault::garbage: link_->send(junkPacket(64)); break;
    case PacketFault::oversized: link_->send(junkPacket(mtu_ + 1)); break;
    case PacketFault::drop: ended_.notify(); break;
  }
}

void TunnelPackets::sink(std::string packet) {
  if (mute_.load()) return;
  // The last byte is payload: the host's checksum no longer matches.
  if (packet.size() > 40 && corruptNext_.exchange(false)) packet.back() = static_cast<char>(packet.back() ^ 0xff);
  link_->send(std::move(packet));
}

void TunnelPackets::acceptLoop(Listener& l) {
  while (!stopping_.load()) {
    auto client = l.socket.accept(kAcceptWait);
    reapFinished();
    if (!client) continue;
    if (!l.service.serve) {
      auto done = std::make_shared<std::atomic<bool>>(false);
      std::lock_guard lock(mu_);
      echoes_.emplace_back(std::thread([this, s = std::move(*client), done]() mutable {
                             echo(std::move(s));
                             done->store(true);
                           }),
                           done);
      continue;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) continue;  // the host's connection just closes
    Fd local(pair[0]);
    l.service.serve(Fd(pair[1]));
    std::lock_guard lock(mu_);
    splices_.push_back(std::make_unique<stack::Splice>(std::move(local), std::move(*client)));
  }
}

void TunnelPackets::echo(stack::StackSocket s) {
  std::string buf(64 * 1024, '\0');
  while (!stopping_.load()) {
    auto n = s.receive(buf.data(), buf.size(), kEchoWait);
    if (!n && n.error().is(kErrTimeout)) continue;
    if (!n || *n == 0 || !s.sendAll(std::string_view(buf.data(), *n))) break;
  }
  s.shutdownWrite();
}

void TunnelPackets::reapFinished() {
  std::list<std::unique_ptr<stack::Splice>> done;
  std::lock_guard lock(mu_);
  for (auto it = splices_.begin(); it != splices_.end();) {
    if ((*it)->done()) {
      done.push_back(std::move(*it));
      it = splices_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto it = echoes_.begin(); it != echoes_.end();) {
    if (it->second->load()) {
      it->first.join();
      it = echoes_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace morvane::devsim
