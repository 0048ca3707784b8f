#pragma once

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace morvane {

// The first tunnel refresh has ended: a device attached at start has its tunnel (or its failure).
struct TunnelsRefreshed {
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;

  void mark() {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  }
  void wait(std::stop_token stop) {
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [&] { return done; });
  }
};

}  // namespace morvane
