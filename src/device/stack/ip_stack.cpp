/*
 * Runs an lwIP network interface for a tunnel. Incoming packets are copied into a pbuf by deliver
 * and passed to the interface's input; outgoing ones reach sendIpv6, which finds its Impl through
 * the netif's state pointer and calls the sink. The sink is therefore set before the interface is
 * added. acknowledgeNow spans all interfaces, since it walks lwIP's single list of active
 * connections.
 */
#include "device/stack/ip_stack.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

extern "C" {
#include <lwip/ip6.h>
#include <lwip/ip6_addr.h>
#include <lwip/netif.h>
#include <lwip/pbuf.h>
#include <lwip/priv/tcp_priv.h>
#include <lwip/tcp.h>
}

namespace morvane::stack {

namespace {
// In the fixed 40-byte IPv6 header the destination follows 8 bytes of fields and the 16-byte
// source: 8 + 16 = 24.
constexpr size_t kDestinationOffset = 24;
}  // namespace

struct StackInterface::Impl {
  // lwIP links this struct into its own list, so its address must stay fixed while the interface
  // is added.
  netif nif{};
  PacketSink sink;
  std::string packet;  // reused for every packet sent
};

namespace {

err_t sendIpv6(netif* nif, pbuf* p, const ip6_addr_t*) {
  auto* impl = static_cast<StackInterface::Impl*>(nif->state);
  impl->packet.resize(p->tot_len);
  // A pbuf can be a chain; this joins the pieces into one contiguous packet, which the next send
  // overwrites.
  pbuf_copy_partial(p, impl->packet.data(), p->tot_len, 0);
  impl->sink(impl->packet);
  return ERR_OK;  // the pbuf stays the caller's
}

err_t initInterface(netif* nif) {
  nif->name[0] = 't';
  nif->name[1] = 'u';
  nif->output_ip6 = sendIpv6;
  nif->linkoutput = nullptr;
  nif->flags = 0;  // no link layer: packets are bare IPv6
  return ERR_OK;
}

}  // namespace

Result<Ipv6Address> parseIpv6(const std::string& text) {
  Ipv6Address out{};
  if (::inet_pton(AF_INET6, text.c_str(), out.data()) != 1) return fail("tunnel: not an IPv6 address: " + text);
  return out;
}

std::string formatIpv6(const Ipv6Address& address) {
  char text[INET6_ADDRSTRLEN] = "?";
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return text;
}

StackInterface::StackInterface(const Ipv6Address& address, uint32_t mtu)
    : address_(address), mtu_(mtu), impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<StackInterface>> StackInterface::add(const Ipv6Address& address, uint32_t mtu, PacketSink sink) {
  if (mtu < 1280) return fail("tunnel: MTU " + std::to_string(mtu) + " is below the IPv6 minimum");
  std::unique_ptr<StackInterface> iface(new StackInterface(address, mtu));
  iface->impl_->sink = std::move(sink);
  ip6_addr_t ip{};
  std::memcpy(ip.addr, address.data(), sizeof ip.addr);
  ip6_addr_clear_zone(&ip);
  netif* nif = &iface->impl_->nif;
  if (!netif_add_noaddr(nif, iface->impl_.get(), initInterface, ip6_input)) return fail("tunnel: cannot add the interface");
  // lwIP keeps the MTU in 16 bits: 70000 becomes 65535 here, while mtu() still returns 70000.
  nif->mtu = static_cast<u16_t>(std::min<uint32_t>(mtu, 0xffff));
  nif->mtu6 = nif->mtu;
  netif_ip6_addr_set(nif, 0, &ip);
  netif_ip6_addr_set_state(nif, 0, IP6_ADDR_PREFERRED);
  netif_set_up(nif);
  netif_set_link_up(nif);
  return iface;
}

StackInterface::~StackInterface() {
  netif_set_down(&impl_->nif);
  netif_remove(&impl_->nif);
}

netif* StackInterface::raw() {
  return &impl_->nif;
}

void StackInterface::deliver(std::string_view packet) {
  // Under 24 + 16 = 40 bytes there is no whole destination to compare; above 65535 the pbuf's
  // 16-bit length would be cut short.
  if (packet.size() < kDestinationOffset + address_.size() || packet.size() > 0xffff) return;
  const auto* dst = reinterpret_cast<const unsigned char*>(packet.data() + kDestinationOffset);
  if (dst[0] != 0xff && std::memcmp(dst, address_.data(), address_.size()) != 0) return;
  pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, packet.data(), static_cast<u16_t>(packet.size()));
  // On ERR_OK the pbuf belongs to lwIP; only a refused one is still ours to free.
  if (impl_->nif.input(p, &impl_->nif) != ERR_OK) pbuf_free(p);
}

std::string stackErrorText(int err) {
  switch (err) {
    case ERR_RST: return "connection reset by peer";
    case ERR_ABRT: return "connection aborted";
    case ERR_CLSD: return "connection closed";
    case ERR_TIMEOUT: return "i/o timeout";
    case ERR_MEM: return "out of memory";
    case ERR_RTE: return "no route to host";
    case ERR_USE: return "address already in use";
    case ERR_CONN: return "not connected";
    default: return "stack error " + std::to_string(err);
  }
}

void acknowledgeNow() {
  for (tcp_pcb* pcb = tcp_active_pcbs; pcb != nullptr; pcb = pcb->next) {
    if (pcb->flags & TF_ACK_DELAY) {
      // This only marks the ACK as due; tcp_output sends it.
      tcp_ack_now(pcb);
      tcp_output(pcb);
    }
  }
}

}  // namespace morvane::stack
