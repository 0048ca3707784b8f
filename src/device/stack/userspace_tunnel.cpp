#include "device/stack/userspace_tunnel.hpp"

#include "base/log.hpp"

namespace morvane::stack {

Result<std::unique_ptr<UserspaceTunnel>> UserspaceTunnel::start(std::shared_ptr<device::TlsSocket> stream,
                                                                const TunnelEnds& ends, uint16_t proxyPort,
                                                                std::function<void()> onDown) {
  auto device = parseIpv6(ends.device);
  if (!device) return fail(device.error());
  std::unique_ptr<UserspaceTunnel> t(new UserspaceTunnel());
  t->link_ = std::make_unique<PacketLink>(std::move(stream));
  auto iface = StackInterface::add(ends.ours, ends.mtu, [link = t->link_.get()](std::string p) { link->send(std::move(p)); });
  if (!iface) return fail(iface.error());
  t->iface_ = std::move(*iface);
  auto proxy = TunnelProxy::start(*device, proxyPort);
  if (!proxy) return fail(proxy.error());
  t->proxy_ = std::move(*proxy);
  t->link_->start(*t->iface_, [proxy = t->proxy_.get(), address = ends.device,
                               onDown = std::move(onDown)](const Error& why) {
    log::info("tunel caido", {{"address", address}, {"err", why}});
    proxy->endAll();
    if (onDown) onDown();
  });
  return t;
}

UserspaceTunnel::~UserspaceTunnel() {
  if (proxy_) proxy_->endAll();
  if (link_) link_->stop();
  // Removing the interface aborts the stack's side of every connection still open.
  iface_.reset();
  proxy_.reset();
  link_.reset();
}

}  // namespace morvane::stack
