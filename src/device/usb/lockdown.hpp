#pragma once
// A lockdown session with one device entry, under a time limit: the handshake (pair record from
// the multiplexer, StartSession and TLS), values read and written by domain and key, and services
// started by name. Every call, the handshake included, runs on a task of its own (see guarded.hpp)
// whose reads and writes end by the same limit, so a silent device holds no task past it; after a
// call overruns, the session refuses further calls. Use one session from one task at a time.
//
// A host without a pair record for the device gets kErrNoPairRecord (wrapped): the session never
// asks the device to pair.

#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/service_client.hpp"
#include "device/usb/usbmux.hpp"

namespace morvane::device {

inline constexpr Millis kLockdownCallLimit{15000};
inline constexpr const char* kNoDomain = "";

struct DeviceValues {
  std::string deviceName;
  std::string productType;
  std::string productVersion;
};

class LockdownSession {
 public:
  static Result<LockdownSession> open(const DeviceEntry& entry, Millis limit = kLockdownCallLimit);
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
  // Empty until the handshake has filled it, on the handshake's own task.
  using Handles = std::optional<LockdownClient>;
  LockdownSession(std::shared_ptr<Handles> handles, Millis limit);

  Guarded<Handles> guarded_;
  Millis limit_;
};

// Opens a session with the UDID's entry (findDevice), reads DeviceName, ProductType and
// ProductVersion, closes it.
Result<DeviceValues> readDeviceValues(const std::string& udid, Millis limit = kLockdownCallLimit);

}  // namespace morvane::device
