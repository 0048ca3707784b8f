#include "device/usb/tunnel/lockdown_tunnel.hpp"

#include <algorithm>
#include <chrono>

#include "base/socket.hpp"
#include "device/usb/lockdown.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

namespace {

// service_client_new with the signature the service factory expects; it starts TLS when the
// device asks for it.
int32_t newServiceClient(idevice_t device, lockdownd_service_descriptor_t service, void** client) {
  return service_client_new(device, service, reinterpret_cast<service_client_t*>(client));
}

Status sendAll(service_client_t client, std::string_view data) {
  while (!data.empty()) {
    uint32_t sent = 0;
    service_error_t rc = service_send(client, data.data(), static_cast<uint32_t>(data.size()), &sent);
    if (rc != SERVICE_E_SUCCESS || sent == 0) return fail("send failed (service error " + std::to_string(rc) + ")");
    data.remove_prefix(sent);
  }
  return {};
}

// Reads exactly size bytes by the deadline of a start limited to `limit`.
Status receiveExact(service_client_t client, char* buf, size_t size, SteadyTime deadline, Millis limit) {
  while (size > 0) {
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return fail(Error::wrapping(kErrDeviceTimeout, "no answer within " + limitText(limit)));
    uint32_t got = 0;
    service_error_t rc = service_receive_with_timeout(client, buf, static_cast<uint32_t>(size), &got,
                                                      static_cast<unsigned int>(std::max<int64_t>(left, 1)));
    if (rc != SERVICE_E_SUCCESS && rc != SERVICE_E_TIMEOUT) return fail("receive failed (service error " + std::to_string(rc) + ")");
    buf += got;
    size -= got;
  }
  return {};
}

}  // namespace

LockdownTunnel::LockdownTunnel(Guarded<TunnelConnection> connection, TunnelParams params, Millis closeLimit)
    : connection_(std::move(connection)), params_(std::move(params)), closeLimit_(closeLimit) {}

LockdownTunnel::~LockdownTunnel() {
  connection_.release(closeLimit_);
}

Result<std::unique_ptr<Tunnel>> LockdownTunnelStarter::start(const std::string& udid, Millis limit) {
  std::string what = "tunnel to " + udid;
  Guarded<TunnelConnection> connection;
  connection.handles = std::make_shared<TunnelConnection>();
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto params = connection.call<TunnelParams>(limit, what, [udid, what, deadline, limit](TunnelConnection& c) -> Result<TunnelParams> {
    if (auto record = readPairRecord(udid); !record) return fail(Error::wrapping(record.error(), what + ": " + record.error().text()));
    auto device = openDevice(udid);
    if (!device) return fail(Error::wrapping(device.error(), what + ": " + device.error().text()));
    c.device = std::move(*device);
    void* client = nullptr;
    int32_t code = 0;
    service_error_t rc = service_client_factory_start_service(c.device->dev, kCoreDeviceProxyService, &client, kLockdownLabel,
                                                              newServiceClient, &code);
    c.client = static_cast<service_client_t>(client);
    if (rc != SERVICE_E_SUCCESS || !c.client)
      return fail(what + ": cannot start " + kCoreDeviceProxyService + " (service error " + std::to_string(rc) + ")");
    auto params = cdTunnelHandshake([&c](std::string_view data) { return sendAll(c.client, data); },
                                    [&](char* buf, size_t size) { return receiveExact(c.client, buf, size, deadline, limit); });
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
