#include "device/usb/tunnel/lockdown_tunnel.hpp"

#include <chrono>

#include "device/usb/usbmux.hpp"

namespace morvane::device {

LockdownTunnel::LockdownTunnel(Guarded<TunnelConnection> connection, TunnelParams params, Millis closeLimit)
    : connection_(std::move(connection)), params_(std::move(params)), closeLimit_(closeLimit) {}

LockdownTunnel::~LockdownTunnel() {
  connection_.release(closeLimit_);
}

Result<std::unique_ptr<Tunnel>> LockdownTunnelStarter::start(const std::string& udid, Millis limit) {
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
  return std::make_unique<LockdownTunnel>(std::move(connection), std::move(*params), limit);
}

}  // namespace morvane::device
