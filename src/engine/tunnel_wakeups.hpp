#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace morvane {

// What wakes the tunnel task before its deadline, and why. Reasons posted while the task is
// refreshing are kept for its next wait, so no news falls between two waits.
class TunnelWakeups {
 public:
  enum Reason : unsigned {
    kChange = 1,  // a device event or a tunnel's death: refresh, then a supervisor pass
    kRetry = 2,   // the waits after failed starts were cleared: refresh
    kReplan = 4,  // another task refreshed: the next retry may have moved
  };

  void post(Reason why) {
    std::lock_guard lock(mu_);
    pending_ |= why;
    cv_.notify_all();
  }

  // The reasons posted before or during the wait, 0 when `deadline` came first (none: no
  // deadline), nullopt when stopped. The reasons returned are used up.
  std::optional<unsigned> wait(std::stop_token stop, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mu_);
    const auto posted = [&] { return pending_ != 0; };
    if (deadline)
      cv_.wait_until(lock, stop, *deadline, posted);
    else
      cv_.wait(lock, stop, posted);
    if (stop.stop_requested()) return std::nullopt;
    return std::exchange(pending_, 0u);
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  unsigned pending_ = 0;
};

}  // namespace morvane
