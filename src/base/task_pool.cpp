#include "base/task_pool.hpp"

#include <cstdint>
#include <thread>

namespace morvane {

void WorkerPool::post(std::function<void()> task) {
  std::unique_lock lock(mu_);
  if (idle_ > 0) {
    --idle_;
    queue_.push_back(std::move(task));
    lock.unlock();
    ready_.notify_one();
    return;
  }
  lock.unlock();
  std::thread([this, first = std::move(task)]() mutable { work(std::move(first)); }).detach();
}

void WorkerPool::work(std::function<void()> task) {
  for (;;) {
    task();
    task = nullptr;
    std::unique_lock lock(mu_);
    if (idle_ >= maxIdle_) return;
    ++idle_;
    if (!ready_.wait_for(lock, idleLimit_, [&] { return !queue_.empty(); })) {
      --idle_;
      return;
    }
    task = std::move(queue_.front());
    queue_.pop_front();
  }
}

void runOnWorker(std::function<void()> task) {
  // Never destroyed: detached workers may outlive every other static.
  static WorkerPool* pool = new WorkerPool(SIZE_MAX, kWorkerIdleLimit);
  pool->post(std::move(task));
}

}  // namespace morvane
