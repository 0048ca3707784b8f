#include "route/pause_gate.hpp"

#include <utility>

namespace morvane {

void PauseGate::pause() {
  std::lock_guard lock(mu_);
  paused_ = true;
  pausedSinceStep_ = true;
}

void PauseGate::resume() {
  std::lock_guard lock(mu_);
  paused_ = false;
  resumed_.notify_all();
}

std::unique_lock<std::mutex> PauseGate::enter(std::stop_token stop, bool& paused) {
  std::unique_lock lock(mu_);
  if (!resumed_.wait(lock, stop, [&] { return !paused_; })) return {};
  paused = std::exchange(pausedSinceStep_, false);
  return lock;
}

}  // namespace morvane
