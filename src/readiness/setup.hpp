#pragma once
// Why a device cannot be used yet, as the one step the user has to take: no device ("connect"),
// not trusted ("trust"), iOS older than 17 ("unsupported") or Developer Mode off ("devmode").
// When Developer Mode is off the device is asked, once per device and process, to show the switch
// in its Settings.

#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "device/services.hpp"
#include "readiness/setup_step.hpp"

namespace morvane {

inline constexpr const char* kStepConnect = "connect";
inline constexpr const char* kStepTrust = "trust";
inline constexpr const char* kStepUnsupported = "unsupported";
inline constexpr const char* kStepDevMode = "devmode";

class SetupCheck {
 public:
  explicit SetupCheck(device::DeviceServices& devices) : devices_(devices) {}

  // None when the device looks ready and a failure lies elsewhere. Runs on the caller's task and
  // takes as long as the device calls take; safe to call from several tasks at once.
  std::optional<Setup> diagnose();
  // At most one attempt per device identifier, whatever its outcome.
  void revealDevMode(const device::DeviceEntry& entry);

 private:
  device::DeviceServices& devices_;
  std::mutex revealMu_;  // guards revealed_ only; never held across a device call
  std::set<std::string> revealed_;
};

}  // namespace morvane
