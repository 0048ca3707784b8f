#pragma once
// `morvane -sim`: a simulated iPhone (the morvane-devsim program installed beside this one) in a
// child process, with the device libraries pointed at its USB multiplexer, so the whole program
// can be tried without a cable or an iPhone.

#include <sys/types.h>

#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/timing.hpp"

namespace morvane {

inline constexpr Millis kSimulatorReadyLimit{10000};
inline constexpr Millis kSimulatorStopLimit{3000};

class SimulatedIphone {
 public:
  // Starts the simulator, waits for its ready line and sets USBMUXD_SOCKET_ADDRESS: call it before
  // any other task reads the environment.
  static Result<std::unique_ptr<SimulatedIphone>> start(Millis readyLimit = kSimulatorReadyLimit);
  ~SimulatedIphone();  // stop()
  SimulatedIphone(const SimulatedIphone&) = delete;
  SimulatedIphone& operator=(const SimulatedIphone&) = delete;

  // Asks the simulator to end and waits for it, killing it at the stop limit. Idempotent.
  void stop();

  const std::string& usbmux() const { return usbmux_; }
  const std::string& control() const { return control_; }  // its control API, "http://…/"

 private:
  struct ExitWatch;
  SimulatedIphone(pid_t pid, std::shared_ptr<ExitWatch> exit, std::string usbmux, std::string control)
      : pid_(pid), exit_(std::move(exit)), usbmux_(std::move(usbmux)), control_(std::move(control)) {}
  pid_t pid_;
  std::shared_ptr<ExitWatch> exit_;
  std::string usbmux_;
  std::string control_;
};

}  // namespace morvane
