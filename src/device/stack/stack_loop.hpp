#pragma once
// The one task that owns the process's userspace TCP/IP stack (lwIP, one per process: its
// interfaces and connections are globals). Every lwIP call, every tunnel's packets and the local
// side of every proxied connection run on it; other tasks hand it work with post() or call().
// It sleeps until a descriptor is ready, work is posted or a timer it set is due: with nothing in
// flight it sets no timer at all (lwIP's TCP timer runs only while a connection has something to
// time).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/waker.hpp"
#include "device/stack/poller.hpp"

namespace morvane::stack {

using Millis = std::chrono::milliseconds;
using LoopClock = std::chrono::steady_clock;

// Something of the loop's that watches a descriptor.
class LoopHandler {
 public:
  virtual ~LoopHandler() = default;
  virtual void onReady(unsigned ready) = 0;

 private:
  friend class StackLoop;
  bool retired_ = false;
};

class StackLoop {
 public:
  // The process's loop, started (with lwIP) on first use; it lives until the process ends.
  static StackLoop& get();

  // Runs fn on the loop, in order with other posts.
  void post(std::function<void()> fn);
  // Runs fn on the loop and waits for its result; runs it at once when already on the loop.
  template <class F>
  auto call(F fn) -> decltype(fn()) {
    if (onLoop()) return fn();
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    post([&task] { task(); });
    return result.get();
  }
  // What the loop holds right now, for tests and diagnostics (on any task).
  struct Snapshot {
    size_t connections = 0;  // TCP connections the stack still keeps, TIME_WAIT included
    size_t timers = 0;       // timers set, lwIP's TCP timer included
  };
  Snapshot snapshot();

  bool onLoop() const { return std::this_thread::get_id() == loopThread_.load(); }

  // --- on the loop only ---
  void watch(int fd, unsigned interest, LoopHandler* handler) { poller_->watch(fd, interest, handler); }
  void forget(int fd) { poller_->forget(fd); }
  // Destroys the handler once the current round of events is over: an event already reported for
  // it in this round is dropped, never delivered to freed memory.
  void retire(std::unique_ptr<LoopHandler> handler);
  // Calls the handler's onReady(kReadable) again next round without waiting: it left work undone
  // that no descriptor will announce (bytes TLS already decrypted).
  void again(LoopHandler* handler) { again_.push_back(handler); }
  // Runs fn once after `wait`; the returned id cancels it.
  using TimerId = std::pair<LoopClock::time_point, uint64_t>;
  TimerId after(Millis wait, std::function<void()> fn);
  void cancel(const TimerId& id) { timers_.erase(id); }
  // Runs fn at the end of this round, after every event of the round, unless owner (if any) has
  // been retired by then.
  void later(LoopHandler* owner, std::function<void()> fn);

 private:
  StackLoop();
  void run();
  void endRound();
  int nextWaitMs();
  void runDueTimers();

  std::unique_ptr<Poller> poller_;
  Waker wake_;
  std::mutex mu_;  // guards posted_
  std::vector<std::function<void()>> posted_;
  std::map<TimerId, std::function<void()>> timers_;
  uint64_t nextTimer_ = 0;
  std::vector<std::pair<LoopHandler*, std::function<void()>>> later_;
  std::vector<std::unique_ptr<LoopHandler>> graveyard_;
  std::vector<LoopHandler*> again_;
  bool tcpTimerArmed_ = false;
  LoopClock::time_point tcpTimerDue_{};
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace morvane::stack
