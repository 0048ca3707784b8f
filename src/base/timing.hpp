#pragma once
// Time limits. runWithLimit runs work on a task of its own and waits for it at most `limit`;
// at the limit the caller gets `onTimeout` and the abandoned task finishes by itself, its late
// result dropped into a slot nobody reads. Every guarded device call, handshake and request with
// a limit goes through it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "base/error.hpp"
#include "base/task_pool.hpp"

namespace morvane {

using Millis = std::chrono::milliseconds;

template <typename T>
Result<T> runWithLimit(Millis limit, Error onTimeout, std::function<Result<T>()> work) {
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<T>> result;
  };
  auto slot = std::make_shared<Slot>();
  runOnWorker([slot, work = std::move(work)] {
    Result<T> r = work();
    std::lock_guard lock(slot->mu);
    slot->result.emplace(std::move(r));
    slot->cv.notify_all();
  });
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, limit, [&] { return slot->result.has_value(); })) return fail(std::move(onTimeout));
  return std::move(*slot->result);
}

// Waits `d`, or less when `stop` is requested first; false when stopped. Periodic tasks use it
// so that a stop ends them at their next wait, never in the middle of their work.
inline bool sleepFor(std::stop_token stop, Millis d) {
  if (d > Millis::zero()) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, d, [] { return false; });
  }
  return !stop.stop_requested();
}

// A periodic task that can also be woken early: news (a device plugged in, a session lost) makes
// the waiting task run at once instead of at the end of its period.
class Nudge {
 public:
  void nudge() {
    std::lock_guard lock(mu_);
    pending_ = true;
    cv_.notify_all();
  }
  enum class Woken { stopped, nudged, elapsed };

  // Waits `d`, or less when nudged (before or during the wait) or stopped. A nudge is used up
  // by the wait it ends.
  Woken waitFor(std::stop_token stop, Millis d) {
    std::unique_lock lock(mu_);
    const bool nudged = cv_.wait_for(lock, stop, d, [&] { return pending_; });
    pending_ = false;
    if (stop.stop_requested()) return Woken::stopped;
    return nudged ? Woken::nudged : Woken::elapsed;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

}  // namespace morvane
