#include "device/stack/tunnel_proxy.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/descriptors.hpp"
#include "base/log.hpp"
#include "base/socket.hpp"
#include "device/net/proxy_preamble.hpp"
#include "device/net/tcp.hpp"

namespace morvane::stack {

Result<std::unique_ptr<TunnelProxy>> TunnelProxy::start(const Ipv6Address& device, uint16_t port) {
  Error last("proxy: no port to listen on");
  for (int i = 0; i < kProxyPortTries && port + i <= 0xffff; ++i) {
    auto listener = listenTcp("127.0.0.1", port + i);
    if (!listener) {
      last = listener.error();
      continue;
    }
    std::unique_ptr<TunnelProxy> proxy(new TunnelProxy(device, std::move(*listener), static_cast<uint16_t>(port + i)));
    proxy->acceptor_ = std::thread([p = proxy.get()] { p->acceptLoop(); });
    return proxy;
  }
  return fail(last);
}

TunnelProxy::TunnelProxy(const Ipv6Address& device, Fd listener, uint16_t port)
    : device_(device), listener_(std::move(listener)), port_(port) {}

TunnelProxy::~TunnelProxy() {
  endAll();
  stopping_.store(true);
  wake_.notify();
  acceptor_.join();
  reapFinished(true);
}

void TunnelProxy::endAll() {
  std::lock_guard lock(mu_);
  ended_ = true;
  for (auto& c : connections_) {
    if (c->splice)
      c->splice->end();
    else
      ::shutdown(c->client.get(), SHUT_RDWR);
  }
}

void TunnelProxy::acceptLoop() {
  while (!stopping_.load()) {
    pollfd p[2] = {{listener_.get(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) break;
    wake_.clear();
    reapFinished(false);
    if (!(p[0].revents & POLLIN)) continue;
    // Clients' descriptors grow with local load: kept out of the device libraries' select() range.
    const int accepted = acceptCloexec(listener_.get());
    if (accepted < 0) continue;
    Fd client(moveAboveSelectRange(accepted));
    // Replies go on in pieces as the device's segments come: none may wait for the client's ACK.
    net::configureMessageSocket(client.get());
    auto c = std::make_shared<Connection>();
    c->client = std::move(client);
    std::lock_guard lock(mu_);
    // The tunnel is gone, or the proxy is full: the client is closed right here.
    if (ended_ || connections_.size() >= kProxyMaxConnections) continue;
    c->opening = std::thread([this, c] { open(*c); });
    connections_.push_back(std::move(c));
  }
}

void TunnelProxy::open(Connection& c) {
  auto finish = [&] {
    c.opened.store(true);
    wake_.notify();
  };
  const auto deadline = std::chrono::steady_clock::now() + kProxyPreambleWait;
  std::string preamble(net::kProxyPreambleSize, '\0');
  for (size_t got = 0; got < preamble.size();) {
    auto n = readSome(c.client.get(), preamble.data() + got, preamble.size() - got, deadline);
    if (!n) return finish();
    got += *n;
  }
  auto target = net::decodeProxyPreamble(preamble);
  if (!target) {
    log::debug("proxy: cliente rechazado", {{"err", target.error()}});
    return finish();
  }
  if (target->address != device_) {
    log::debug("proxy: cliente rechazado", {{"err", "the address is outside the tunnel"}});
    return finish();
  }
  auto remote = StackSocket::connect(device_, target->port, kProxyConnectLimit);
  if (!remote) {
    log::debug("proxy: conexion rechazada", {{"err", remote.error()}});
    return finish();
  }
  {
    std::lock_guard lock(mu_);
    if (!ended_) c.splice = std::make_unique<Splice>(std::move(c.client), std::move(*remote), [this] { wake_.notify(); });
  }
  finish();
}

void TunnelProxy::reapFinished(bool all) {
  std::list<std::shared_ptr<Connection>> done;
  {
    std::lock_guard lock(mu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      const Connection& c = **it;
      if (all || (c.opened.load() && (!c.splice || c.splice->done()))) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    c->opening.join();
    c->splice.reset();
  }
}

}  // namespace morvane::stack
