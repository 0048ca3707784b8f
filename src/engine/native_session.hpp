#pragma once
// What the engine needs of a tunnel that the system's pairing daemon keeps to the device, behind
// an interface so engine tests can script the daemon's answers.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "native/native_tunnel.hpp"

namespace morvane {

class NativeSession {
 public:
  virtual ~NativeSession() = default;
  std::string Udid;
  std::string Name;   // may be empty
  std::string Model;  // may be empty
  std::string Address;
  // The candidate service-discovery ports, fresh on each call.
  virtual Result<std::vector<int>> RSDPorts() = 0;
  // Safe when repeated.
  virtual void Close() = 0;
};

using NativeOpener = std::function<Result<std::unique_ptr<NativeSession>>()>;

// Opens the first device the pairing daemon reports.
NativeOpener pairingDaemonOpener(native::NativeOptions options = {});

}  // namespace morvane
