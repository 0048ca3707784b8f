#include "device/stack/userspace_tunnel.hpp"

#include "base/log.hpp"
#include "base/socket.hpp"
#include "device/stack/ip_stack.hpp"
#include "device/stack/packet_link.hpp"
#include "device/stack/tunnel_proxy.hpp"

namespace morvane::stack {

// Loop-owned; built and taken apart on the loop only.
struct UserspaceTunnel::Parts {
  std::unique_ptr<StackInterface> iface;
  std::unique_ptr<PacketLink> link;
  std::unique_ptr<TunnelProxy> proxy;
};

namespace {

Result<std::pair<Fd, uint16_t>> listenFrom(uint16_t port) {
  Error last("proxy: no port to listen on");
  for (int i = 0; i < kProxyPortTries && port + i <= 0xffff; ++i) {
    auto listener = listenTcp("127.0.0.1", port + i);
    if (listener) return std::pair{std::move(*listener), static_cast<uint16_t>(port + i)};
    last = listener.error();
  }
  return fail(last);
}

}  // namespace

Result<std::unique_ptr<UserspaceTunnel>> UserspaceTunnel::start(std::shared_ptr<device::TlsSocket> stream,
                                                                const TunnelEnds& ends, uint16_t proxyPort,
                                                                std::function<void()> onDown) {
  auto ours = parseIpv6(ends.ours);
  if (!ours) return fail(ours.error());
  auto device = parseIpv6(ends.device);
  if (!device) return fail(device.error());
  auto listener = listenFrom(proxyPort);
  if (!listener) return fail(listener.error());

  std::unique_ptr<UserspaceTunnel> t(new UserspaceTunnel());
  t->proxyPort_ = listener->second;
  StackLoop& loop = StackLoop::get();
  auto parts = loop.call([&]() -> Result<std::unique_ptr<Parts>> {
    auto p = std::make_unique<Parts>();
    p->link = std::make_unique<PacketLink>(loop, std::move(stream));
    auto iface = StackInterface::add(*ours, ends.mtu, [link = p->link.get()](std::string_view packet) { link->send(packet); });
    if (!iface) return fail(iface.error());
    p->iface = std::move(*iface);
    p->proxy = std::make_unique<TunnelProxy>(loop, std::move(listener->first), listener->second, *p->iface, *device);
    p->link->start(*p->iface, [proxy = p->proxy.get(), address = ends.device, onDown = std::move(onDown)](const Error& why) {
      log::info("tunel caido", {{"address", address}, {"err", why}});
      proxy->endAll();
      if (onDown) onDown();
    });
    return p;
  });
  if (!parts) return fail(parts.error());
  t->parts_ = std::move(*parts);
  return t;
}

UserspaceTunnel::~UserspaceTunnel() {
  if (!parts_) return;
  StackLoop& loop = StackLoop::get();
  loop.call([&] {
    parts_->proxy->endAll();
    parts_->link->detach();
    // Removing the interface aborts whatever the stack still has on its address.
    parts_->iface.reset();
    loop.retire(std::move(parts_->proxy));
    loop.retire(std::move(parts_->link));
  });
}

bool UserspaceTunnel::alive() const {
  return parts_ && parts_->link->up();
}

}  // namespace morvane::stack
