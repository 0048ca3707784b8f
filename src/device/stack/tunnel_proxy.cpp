#include "device/stack/tunnel_proxy.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" {
#include <lwip/ip_addr.h>
#include <lwip/tcp.h>
}

#include "base/descriptors.hpp"
#include "base/log.hpp"
#include "base/socket.hpp"
#include "device/net/proxy_clients.hpp"
#include "device/net/proxy_preamble.hpp"
#include "device/net/tcp.hpp"

namespace morvane::stack {

namespace {

// Clients taken from the listener's queue before the loop looks at its other descriptors.
constexpr int kAcceptsPerRound = 64;

}  // namespace

// A client from its accept until its connection inside the tunnel is up: reads the preamble
// (nothing more: what follows is the spliced stream), then connects to the device.
class TunnelProxy::Client final : public LoopHandler {
 public:
  Client(TunnelProxy& proxy, Fd fd) : proxy_(proxy), fd_(std::move(fd)) {
    loop().watch(fd_.get(), kReadable, this);
    watched_ = true;
    startTimer(kProxyPreambleWait, "the preamble did not come in time");
  }
  ~Client() override { close(); }

  void onReady(unsigned) override {
    const ssize_t n = ::recv(fd_.get(), preamble_ + got_, sizeof preamble_ - got_, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) return proxy_.end(this);
    got_ += static_cast<size_t>(n);
    if (got_ < sizeof preamble_) return;
    auto target = net::decodeProxyPreamble(std::string_view(preamble_, sizeof preamble_));
    if (!target) return reject("proxy: cliente rechazado", target.error().text());
    if (target->address != proxy_.device_) return reject("proxy: cliente rechazado", "the address is outside the tunnel");
    connect(target->port);
  }

  // Undoes whatever is under way: the timer, the watch, a connection being made.
  void close() {
    if (timed_) loop().cancel(timer_);
    timed_ = false;
    if (watched_) loop().forget(fd_.get());
    watched_ = false;
    if (pcb_) {
      tcp_arg(pcb_, nullptr);
      tcp_err(pcb_, nullptr);
      tcp_abort(pcb_);
      pcb_ = nullptr;
    }
    fd_.reset();
  }

 private:
  StackLoop& loop() { return proxy_.loop_; }

  void startTimer(Millis wait, const char* why) {
    if (timed_) loop().cancel(timer_);
    timer_ = loop().after(wait, [this, why] {
      timed_ = false;
      reject("proxy: cliente rechazado", why);
    });
    timed_ = true;
  }

  void reject(const char* what, const std::string& why) {
    log::debug(what, {{"err", why}});
    proxy_.end(this);
  }

  void connect(uint16_t port) {
    // Bytes after the preamble stay in the socket until the splice takes it.
    loop().forget(fd_.get());
    watched_ = false;
    startTimer(kProxyConnectLimit, "the device did not answer the connection in time");
    pcb_ = tcp_new_ip_type(IPADDR_TYPE_V6);
    if (!pcb_) return reject("proxy: conexion rechazada", "out of memory");
    tcp_bind_netif(pcb_, proxy_.iface_.raw());
    tcp_arg(pcb_, this);
    tcp_err(pcb_, [](void* arg, err_t err) {
      auto* self = static_cast<Client*>(arg);
      self->pcb_ = nullptr;  // already freed by the stack
      self->reject("proxy: conexion rechazada", stackErrorText(err));
    });
    ip_addr_t to{};
    std::memcpy(ip_2_ip6(&to)->addr, proxy_.device_.data(), proxy_.device_.size());
    IP_SET_TYPE_VAL(to, IPADDR_TYPE_V6);
    ip6_addr_clear_zone(ip_2_ip6(&to));
    const err_t err = tcp_connect(pcb_, &to, port, [](void* arg, tcp_pcb* pcb, err_t) -> err_t {
      auto* self = static_cast<Client*>(arg);
      tcp_arg(pcb, nullptr);
      tcp_err(pcb, nullptr);
      self->pcb_ = nullptr;
      self->proxy_.spliced(*self, pcb, std::move(self->fd_));
      return ERR_OK;
    });
    if (err != ERR_OK) reject("proxy: conexion rechazada", stackErrorText(err));
  }

  TunnelProxy& proxy_;
  Fd fd_;
  char preamble_[net::kProxyPreambleSize] = {};
  size_t got_ = 0;
  bool watched_ = false;
  bool timed_ = false;
  StackLoop::TimerId timer_{};
  tcp_pcb* pcb_ = nullptr;
};

TunnelProxy::TunnelProxy(StackLoop& loop, Fd listener, uint16_t port, StackInterface& iface, const Ipv6Address& device)
    : loop_(loop), listener_(std::move(listener)), port_(port), iface_(iface), device_(device) {
  setNonBlocking(listener_.get());
  loop_.watch(listener_.get(), kReadable, this);
}

TunnelProxy::~TunnelProxy() {
  endAll();
  loop_.forget(listener_.get());
  net::forgetOwnProxyClients(port_);
}

void TunnelProxy::onReady(unsigned) {
  accept();
}

void TunnelProxy::accept() {
  for (int i = 0; i < kAcceptsPerRound; ++i) {
    const int accepted = acceptCloexec(listener_.get());
    if (accepted < 0) return;
    // Clients' descriptors grow with local load: kept out of the device libraries' select() range.
    Fd client(moveAboveSelectRange(accepted));
    const int from = peerPort(client.get());
    const bool own = from > 0 && net::takeOwnProxyClient(port_, static_cast<uint16_t>(from));
    // The tunnel is gone, or this class of client has no place left: closed right here.
    if (ended_ || taken_[own] >= (own ? kProxyOwnPlaces : kProxyOtherPlaces)) {
      log::debug("proxy: cliente rechazado", {{"err", ended_ ? "the tunnel is gone" : "no place left"}});
      continue;
    }
    setNonBlocking(client.get());
    // Replies go on in pieces as the device's segments come: none may wait for the client's ACK.
    net::configureMessageSocket(client.get());
    auto c = std::make_unique<Client>(*this, std::move(client));
    LoopHandler* key = c.get();
    places_.emplace(key, Place{std::move(c), nullptr, own});
    ++taken_[own];
  }
}

void TunnelProxy::spliced(Client& client, tcp_pcb* pcb, Fd local) {
  auto it = places_.find(&client);
  Place& place = it->second;
  place.client->close();
  loop_.retire(std::move(place.client));
  place.splice = std::make_unique<TcpSplice>(loop_, pcb, std::move(local), [this](TcpSplice& s) { end(&s); });
  Place moved = std::move(place);
  places_.erase(it);
  LoopHandler* key = moved.splice.get();
  places_.emplace(key, std::move(moved));
}

void TunnelProxy::close(Place& place) {
  if (place.client) {
    place.client->close();
    loop_.retire(std::move(place.client));
  }
  if (place.splice) {
    place.splice->abort();
    loop_.retire(std::move(place.splice));
  }
  --taken_[place.own];
}

void TunnelProxy::end(LoopHandler* holder) {
  auto it = places_.find(holder);
  if (it == places_.end()) return;
  close(it->second);
  places_.erase(it);
}

void TunnelProxy::endAll() {
  ended_ = true;
  for (auto& [key, place] : places_) close(place);
  places_.clear();
}

}  // namespace morvane::stack
