#pragma once
// A lockdown session with one device: the handshake (pair record from the multiplexer, then
// StartSession and TLS), values read and written by domain and key, and services started by
// name. Every call, the handshake included, runs under the session's time limit; after a call
// overruns, the session refuses further calls (see guarded.hpp). Use one session from one task at
// a time.
//
// Caution: with no pair record on the host, libimobiledevice's handshake asks the device to pair
// (the device shows its trust dialog); callers that must not do that check readPairRecord first.

#include <libimobiledevice/lockdown.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/device_ref.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/service_client.hpp"

namespace morvane::device {

inline constexpr Millis kLockdownCallLimit{15000};
inline constexpr const char* kLockdownLabel = "morvane";
inline constexpr const char* kNoDomain = "";

extern const Error kErrMissingValue;  // "lockdown: missing value": the device has no such value

struct DeviceValues {
  std::string deviceName;
  std::string productType;
  std::string productVersion;
};

struct LockdownHandles {
  std::shared_ptr<DeviceRef> device;
  lockdownd_client_t client = nullptr;
  LockdownHandles() = default;
  LockdownHandles(const LockdownHandles&) = delete;
  LockdownHandles& operator=(const LockdownHandles&) = delete;
  ~LockdownHandles() {
    if (client) lockdownd_client_free(client);  // ends the session politely first
  }
};

class LockdownSession {
 public:
  static Result<LockdownSession> open(const std::string& udid, Millis limit = kLockdownCallLimit);
  LockdownSession(LockdownSession&&) = default;
  ~LockdownSession();

  // The value of key in domain (kNoDomain for none); kErrMissingValue (wrapped) when absent.
  Result<PlistPtr> getValue(const std::string& domain, const std::string& key) const;
  Status setValue(const std::string& domain, const std::string& key, bool value) const;
  Result<std::string> productVersion() const;
  Result<DeviceValues> deviceValues() const;

  // Starts the named service and connects to it (with TLS when the device asks for it).
  Result<PlistServiceClient> openService(const std::string& name) const;

 private:
  LockdownSession(std::string udid, std::shared_ptr<LockdownHandles> handles, Millis limit);

  std::string udid_;
  Guarded<LockdownHandles> guarded_;
  Millis limit_;
};

// Opens a session, reads DeviceName, ProductType and ProductVersion, closes it.
Result<DeviceValues> readDeviceValues(const std::string& udid, Millis limit = kLockdownCallLimit);

}  // namespace morvane::device
