#pragma once
// The lockdown protocol on one connection to a device's port 62078, spoken here rather than
// through libimobiledevice so that every exchange, TLS handshakes included, ends by its deadline
// and none of them waits longer than the device takes to answer.
//
// A session starts from the host's pair record (never by pairing: a host without a record gets
// kErrNoPairRecord and the device shows nothing): StartSession with the record's HostID, then TLS
// on the same socket with the record's root certificate and key. Requests are property lists with
// our Label; an answer names its Request and carries Error, without a Result member, on failure.
// Services started through the session are reached through the multiplexer's Connect as well,
// with TLS when the device asks for it. Not safe for use from two tasks at once.

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/tls_socket.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

inline constexpr uint16_t kLockdownPort = 62078;
inline constexpr const char* kLockdownLabel = "morvane";

extern const Error& kErrNotTrusted;    // the device refuses this host's pairing, or waits for the user's trust
extern const Error& kErrDeviceLocked;  // the device wants to be unlocked first
extern const Error& kErrMissingValue;  // "lockdown: missing value": the device has no such value

class LockdownClient {
 public:
  static Result<LockdownClient> start(const DeviceEntry& entry, SteadyTime deadline);
  LockdownClient(LockdownClient&&) = default;
  LockdownClient& operator=(LockdownClient&&) = default;
  ~LockdownClient();

  // The value of key in domain ("" for none); kErrMissingValue (wrapped) when the device has none.
  Result<PlistPtr> getValue(const std::string& domain, const std::string& key, SteadyTime deadline);
  // Takes ownership of value.
  Status setValue(const std::string& domain, const std::string& key, PlistPtr value, SteadyTime deadline);
  // Starts the named service and connects to it, TLS included when the device asks for it.
  Result<std::unique_ptr<TlsSocket>> startService(const std::string& name, SteadyTime deadline);
  // Ends the session politely (StopSession, then our close_notify) by the deadline. The
  // destructor does it with a short limit of its own when nobody did.
  void stop(SteadyTime deadline);

 private:
  LockdownClient(DeviceEntry entry, std::unique_ptr<TlsSocket> socket, SslCtxPtr tls)
      : entry_(std::move(entry)), socket_(std::move(socket)), tls_(std::move(tls)) {}
  // Sends a request and returns the device's answer to it; the answer's Error as a failure,
  // named `what`.
  Result<PlistPtr> exchange(const std::string& what, PlistPtr request, SteadyTime deadline);

  DeviceEntry entry_;
  std::unique_ptr<TlsSocket> socket_;
  SslCtxPtr tls_;  // the pair record's root identity, for the session and its services
  std::string sessionId_;
};

}  // namespace morvane::device
