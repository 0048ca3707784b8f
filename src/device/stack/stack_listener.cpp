#include "device/stack/stack_listener.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cstring>

extern "C" {
#include <lwip/tcp.h>
}

#include "base/socket.hpp"

namespace morvane::stack {

Result<std::unique_ptr<StackListener>> StackListener::listen(StackLoop& loop, StackInterface& iface, uint16_t port,
                                                             std::function<void(Fd)> serve) {
  std::unique_ptr<StackListener> l(new StackListener(loop, std::move(serve)));
  const std::string at = "[" + formatIpv6(iface.address()) + "]:" + std::to_string(port);
  tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V6);
  if (!pcb) return fail("listen " + at + ": out of memory");
  ip_addr_t addr{};
  std::memcpy(ip_2_ip6(&addr)->addr, iface.address().data(), iface.address().size());
  IP_SET_TYPE_VAL(addr, IPADDR_TYPE_V6);
  ip6_addr_clear_zone(ip_2_ip6(&addr));
  if (const err_t err = tcp_bind(pcb, &addr, port); err != ERR_OK) {
    tcp_close(pcb);
    return fail("listen " + at + ": " + stackErrorText(err));
  }
  l->pcb_ = tcp_listen(pcb);  // frees pcb, also when it fails
  if (!l->pcb_) return fail("listen " + at + ": out of memory");
  tcp_arg(l->pcb_, l.get());
  tcp_accept(l->pcb_, [](void* arg, tcp_pcb* client, err_t err) -> err_t {
    if (err != ERR_OK || client == nullptr) return ERR_VAL;
    if (arg != nullptr && static_cast<StackListener*>(arg)->accepted(client)) return ERR_OK;
    tcp_abort(client);
    return ERR_ABRT;
  });
  return l;
}

StackListener::~StackListener() {
  if (pcb_) {
    tcp_arg(pcb_, nullptr);
    tcp_accept(pcb_, nullptr);
    tcp_close(pcb_);
  }
  for (auto& [key, splice] : splices_) {
    splice->abort();
    loop_.retire(std::move(splice));
  }
}

bool StackListener::accepted(tcp_pcb* pcb) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  Fd ours(pair[0]), theirs(pair[1]);
  for (int fd : pair) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  setNonBlocking(ours.get());
  auto splice = std::make_unique<TcpSplice>(loop_, pcb, std::move(ours), [this](TcpSplice& s) {
    auto it = splices_.find(&s);
    if (it == splices_.end()) return;
    loop_.retire(std::move(it->second));
    splices_.erase(it);
  });
  TcpSplice* key = splice.get();
  splices_.emplace(key, std::move(splice));
  serve_(std::move(theirs));
  return true;
}

}  // namespace morvane::stack
