#pragma once
// A plist service on the device (4-byte length + plist framing, TLS when lockdown asks for it),
// opened through a lockdown session. Every exchange runs under the session's time limit.

#include <libimobiledevice/property_list_service.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/device_ref.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/plist.hpp"

namespace morvane::device {

struct ServiceHandles {
  std::shared_ptr<DeviceRef> device;
  property_list_service_client_t client = nullptr;
  ServiceHandles() = default;
  ServiceHandles(const ServiceHandles&) = delete;
  ServiceHandles& operator=(const ServiceHandles&) = delete;
  ~ServiceHandles() {
    if (client) property_list_service_client_free(client);
  }
};

class PlistServiceClient {
 public:
  PlistServiceClient(std::string name, std::shared_ptr<ServiceHandles> handles, Millis limit);
  PlistServiceClient(PlistServiceClient&&) = default;
  ~PlistServiceClient();

  // Sends the request (as XML) and returns the one answer.
  Result<PlistPtr> request(plist_t message) const;

 private:
  std::string name_;
  Guarded<ServiceHandles> guarded_;
  Millis limit_;
};

}  // namespace morvane::device
