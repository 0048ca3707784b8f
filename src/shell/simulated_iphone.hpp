#pragma once
// `morvane -sim`: a simulated iPhone (the morvane-devsim program installed beside this one) in a
// child process, with the device libraries pointed at its USB multiplexer, so the whole program
// can be tried without a cable or an iPhone. The program does not wait for it: the multiplexer's
// address is chosen up front, the device watcher finds the multiplexer when it comes up, and a
// simulator that is still starting or never comes up is what the State says, not a reason to end.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "base/timing.hpp"

namespace morvane {

// A cold start generates keys, seconds on a busy machine; past this the simulator is given up.
inline constexpr Millis kSimulatorReadyLimit{60000};
inline constexpr Millis kSimulatorStopLimit{3000};

class SimulatedIphone {
 public:
  // Points USBMUXD_SOCKET_ADDRESS at a socket in a private temporary folder and starts the
  // simulator there without waiting for it: call it before any other task reads the environment.
  static std::unique_ptr<SimulatedIphone> start(Millis readyLimit = kSimulatorReadyLimit);
  ~SimulatedIphone();  // stop()
  SimulatedIphone(const SimulatedIphone&) = delete;
  SimulatedIphone& operator=(const SimulatedIphone&) = delete;

  // `failed` runs once, on a task of the simulator's, if it fails to come up; at once when it
  // already has. (One that comes up is found by the device watcher.)
  void whenFailed(std::function<void()> failed);
  // What the user reads while the multiplexer cannot be reached: the simulator is starting, or
  // it is not running.
  std::string unreachableText() const;

  // Asks the simulator to end and waits for it, killing it at the stop limit; removes the
  // temporary folder. Idempotent.
  void stop();

  const std::string& usbmux() const { return usbmux_; }  // "UNIX:/…/usbmux"

 private:
  struct Life;
  SimulatedIphone(std::string folder, std::string usbmux, std::shared_ptr<Life> life)
      : folder_(std::move(folder)), usbmux_(std::move(usbmux)), life_(std::move(life)) {}
  std::string folder_;  // empty when none could be made
  std::string usbmux_;
  std::shared_ptr<Life> life_;
};

}  // namespace morvane
