#include "device/stack/ip_stack.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <mutex>

// lwIP's configuration declares its lock functions without C linkage: every include goes here.
extern "C" {
#include <lwip/ip6.h>
#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
#include <lwip/tcpip.h>
}

#include "device/stack/stack_lock.hpp"

namespace morvane::stack {

namespace {

constexpr size_t kDestinationOffset = 24;

void startStackOnce() {
  static std::once_flag started;
  std::call_once(started, [] {
    // lwIP draws its local ports and initial sequence numbers from rand().
    std::srand(static_cast<unsigned>(std::time(nullptr)) ^ static_cast<unsigned>(::getpid() << 16));
    std::promise<void> ready;
    tcpip_init([](void* arg) { static_cast<std::promise<void>*>(arg)->set_value(); }, &ready);
    ready.get_future().wait();
  });
}

// Sends the ACK of every connection that holds one back for its timer.
void acknowledgeNow() {
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->flags & TF_ACK_DELAY) {
      tcp_ack_now(pcb);
      tcp_output(pcb);
    }
  }
}

}  // namespace

struct StackInterface::Impl {
  netif nif{};
  PacketSink sink;
  uint32_t mtu = 0;
};

namespace {

err_t refuseIpv4(netif*, pbuf*, const ip4_addr_t*) {
  return ERR_IF;
}

err_t sendIpv6(netif* nif, pbuf* p, const ip6_addr_t*) {
  auto* impl = static_cast<StackInterface::Impl*>(nif->state);
  std::string packet(p->tot_len, '\0');
  pbuf_copy_partial(p, packet.data(), p->tot_len, 0);
  impl->sink(std::move(packet));
  return ERR_OK;  // the pbuf stays the caller's
}

err_t initInterface(netif* nif) {
  auto* impl = static_cast<StackInterface::Impl*>(nif->state);
  nif->name[0] = 't';
  nif->name[1] = 'u';
  nif->output = refuseIpv4;
  nif->output_ip6 = sendIpv6;
  nif->linkoutput = nullptr;
  nif->mtu = static_cast<u16_t>(std::min<uint32_t>(impl->mtu, 0xffff));
  nif->mtu6 = nif->mtu;
  nif->flags = 0;  // no link layer: packets are bare IPv6
  return ERR_OK;
}

}  // namespace

Result<Ipv6Address> parseIpv6(const std::string& text) {
  Ipv6Address out{};
  if (::inet_pton(AF_INET6, text.c_str(), out.data()) != 1) return fail("tunnel: not an IPv6 address: " + text);
  return out;
}

StackInterface::StackInterface(Ipv6Address address, uint32_t mtu)
    : address_(address), mtu_(mtu), impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<StackInterface>> StackInterface::add(const std::string& address, uint32_t mtu, PacketSink sink) {
  auto parsed = parseIpv6(address);
  if (!parsed) return fail(parsed.error());
  if (mtu < 1280) return fail("tunnel: MTU " + std::to_string(mtu) + " is below the IPv6 minimum");
  startStackOnce();
  std::unique_ptr<StackInterface> iface(new StackInterface(*parsed, mtu));
  iface->impl_->sink = std::move(sink);
  iface->impl_->mtu = mtu;
  ip6_addr_t ip{};
  std::memcpy(ip.addr, parsed->data(), sizeof ip.addr);
  ip6_addr_clear_zone(&ip);
  CoreLock lock;
  netif* nif = &iface->impl_->nif;
  if (!netif_add_noaddr(nif, iface->impl_.get(), initInterface, ip6_input)) return fail("tunnel: cannot add the interface");
  netif_ip6_addr_set(nif, 0, &ip);
  netif_ip6_addr_set_state(nif, 0, IP6_ADDR_PREFERRED);
  netif_set_up(nif);
  netif_set_link_up(nif);
  nif->rs_count = 0;  // only after link-up, which rearms it
  return iface;
}

StackInterface::~StackInterface() {
  CoreLock lock;
  netif_set_down(&impl_->nif);
  netif_remove(&impl_->nif);
}

void StackInterface::deliver(std::string_view packet) {
  if (packet.size() < kDestinationOffset + address_.size() || packet.size() > 0xffff) return;
  const auto* dst = reinterpret_cast<const unsigned char*>(packet.data() + kDestinationOffset);
  if (dst[0] != 0xff && std::memcmp(dst, address_.data(), address_.size()) != 0) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  CoreLock lock;
  if (impl_->nif.input(p, &impl_->nif) != ERR_OK) pbuf_free(p);
  acknowledgeNow();
}

}  // namespace morvane::stack
