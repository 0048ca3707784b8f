#include "device/usb/tunnel/lockdown_tunnel.hpp"

#include <chrono>

#include "base/socket.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

LockdownTunnel::LockdownTunnel(Guarded<TunnelConnection> connection, TunnelParams params, Millis closeLimit,
                               std::unique_ptr<stack::UserspaceTunnel> packets)
    : connection_(std::move(connection)), params_(std::move(params)), closeLimit_(closeLimit), packets_(std::move(packets)) {}

LockdownTunnel::~LockdownTunnel() {
  packets_.reset();  // before the stream it reads goes
  connection_.release(closeLimit_);
}

Result<std::unique_ptr<Tunnel>> LockdownTunnelStarter::start(const std::string& udid, Millis limit, uint16_t proxyPort,
                                                             std::function<void()> onDown) {
  std::string what = "tunnel to " + udid;
  Guarded<TunnelConnection> connection;
  connection.handles = std::make_shared<TunnelConnection>();
  auto params = connection.call<TunnelParams>(limit, what, [udid, what, limit](TunnelConnection& c) -> Result<TunnelParams> {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto entry = findDevice(udid);
    if (!entry) return fail(Error::wrapping(entry.error(), what + ": " + entry.error().text()));
    auto lockdown = LockdownClient::start(*entry, deadline);
    if (!lockdown) return fail(Error::wrapping(lockdown.error(), what + ": " + lockdown.error().text()));
    auto service = lockdown->startService(kCoreDeviceProxyService, deadline);
    if (!service) {
      return fail(Error::wrapping(service.error(),
                                  what + ": cannot start " + kCoreDeviceProxyService + ": " + service.error().text()));
    }
    c = std::move(*service);
    lockdown->stop(deadline);  // the service connection outlives the session that started it
    auto params = cdTunnelHandshake([&c, deadline](std::string_view data) { return c->writeAll(data, deadline); },
                                    [&c, deadline](char* buf, size_t size) { return c->readExact(buf, size, deadline); });
    if (!params) return fail(Error::wrapping(params.error(), what + ": " + params.error().text()));
    return params;
  });
  if (!params) {
    connection.release(limit);
    return fail(params.error());
  }
  std::unique_ptr<stack::UserspaceTunnel> packets;
  if (!isLoopbackHost(params->serverAddress)) {
    // The link shares the connection with the tunnel object, which closes it last.
    std::shared_ptr<TlsSocket> stream(connection.handles, connection.handles->get());
    auto started = stack::UserspaceTunnel::start(stream, {params->clientAddress, params->serverAddress, params->mtu},
                                                 proxyPort, std::move(onDown));
    if (!started) {
      connection.release(limit);
      return fail(Error::wrapping(started.error(), what + ": " + started.error().text()));
    }
    packets = std::move(*started);
  }
  return std::make_unique<LockdownTunnel>(std::move(connection), std::move(*params), limit, std::move(packets));
}

}  // namespace morvane::device
