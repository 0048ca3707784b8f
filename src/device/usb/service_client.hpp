#pragma once
// A plist service on the device (4-byte length + plist framing, TLS when lockdown asked for it),
// opened through a lockdown session. Every exchange ends by the session's time limit.

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/tls_socket.hpp"

namespace morvane::device {

class PlistServiceClient {
 public:
  PlistServiceClient(std::string name, std::shared_ptr<TlsSocket> socket, Millis limit);
  PlistServiceClient(PlistServiceClient&&) = default;
  ~PlistServiceClient();

  // Sends the request (as XML) and returns the one answer.
  Result<PlistPtr> request(plist_t message) const;

 private:
  std::string name_;
  Guarded<TlsSocket> guarded_;
  Millis limit_;
};

}  // namespace morvane::device
