#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>

#include "route/playback.hpp"

namespace morvane::enginetest {

// Time passes only when playback waits, so a walk of minutes takes milliseconds. Once the test
// counts them out (allow), only that many waits pass and playback is held at the next one.
class SteppingClock final : public RouteClock {
 public:
  SteadyTime now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool sleepFor(Millis d, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    held_ = true;
    cv_.notify_all();
    if (!cv_.wait(lock, stop, [&] { return !allowed_ || *allowed_ > 0; })) return false;
    held_ = false;
    if (allowed_) --*allowed_;
    now_ += d;
    return true;
  }
  // Lets `waits` more waits pass and returns once playback is held at the one after them.
  bool allow(int waits, Millis limit) {
    release(waits);
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return held_ && allowed_ == 0; });
  }
  // Lets `waits` more waits pass, without waiting for playback to reach the next one.
  void release(int waits) {
    std::lock_guard lock(mu_);
    allowed_ = allowed_.value_or(0) + waits;
    cv_.notify_all();
  }
  // Time passes outside playback's waits, as it does while a route is paused.
  void skip(Millis d) {
    std::lock_guard lock(mu_);
    now_ += d;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  SteadyTime now_{};
  std::optional<int> allowed_;  // none: every wait passes
  bool held_ = false;
};

}  // namespace morvane::enginetest
