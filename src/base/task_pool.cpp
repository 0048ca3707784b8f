#include "base/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace morvane {
namespace {

// idle counts the waiting workers that no queued task has claimed yet: each queued task claims
// one, so every task queued has a worker on its way.
class TaskPool {
 public:
  void post(std::function<void()> task) {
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

 private:
  void work(std::function<void()> task) {
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mu_);
      ++idle_;
      if (!ready_.wait_for(lock, kWorkerIdleLimit, [&] { return !queue_.empty(); })) {
        --idle_;
        return;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
};

}  // namespace

void runOnWorker(std::function<void()> task) {
  // Never destroyed: detached workers may outlive every other static.
  static TaskPool* pool = new TaskPool;
  pool->post(std::move(task));
}

}  // namespace morvane
