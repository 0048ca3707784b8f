#pragma once
// Worker threads for tasks that must never wait behind one another: a task goes to an idle
// worker or, when none is idle, to a new one, so a task that hangs holds only its own thread.
// Finished workers stay idle for reuse, up to a number and for a while. Starting a thread per
// task cost more than a device call or a whole HTTP exchange on a busy machine.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace morvane {

inline constexpr std::chrono::milliseconds kWorkerIdleLimit{10000};

class WorkerPool {
 public:
  // Keeps at most `maxIdle` idle workers, each for at most `idleLimit`. Workers are detached and
  // use the pool, so a pool lives as long as the process.
  WorkerPool(size_t maxIdle, std::chrono::milliseconds idleLimit) : maxIdle_(maxIdle), idleLimit_(idleLimit) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker; never waits.
  void post(std::function<void()> task);

 private:
  void work(std::function<void()> task);

  const size_t maxIdle_;
  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  // Waiting workers that no queued task has claimed yet: each queued task claims one, so every
  // task queued has a worker on its way.
  size_t idle_ = 0;
};

// Runs `task` on a worker thread of the process-wide pool for short tasks; never waits.
void runOnWorker(std::function<void()> task);

}  // namespace morvane
