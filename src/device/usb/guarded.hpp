#pragma once
// Device calls under a time limit. Each call runs on a task of its own (runWithLimit) that shares
// ownership of the handles it uses, so a call that overruns keeps them alive until it returns by
// itself. Calls give their reads and writes the same limit (socket deadlines), so an abandoned
// task ends as its limit passes instead of waiting on a silent device; whichever notices first,
// the caller or the task's own deadline, the caller gets the same overrun error. A handle whose
// call overran is abandoned: its stream may be cut mid-message, so later calls on it fail at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "base/timing.hpp"

namespace morvane::device {

extern const Error& kErrDeviceTimeout;  // "device: no answer": a call overran its limit

// "15s", "250ms": how limits appear in error texts.
std::string limitText(Millis limit);

// Device tasks still running, overrun ones included. An orderly stop (and every test, before its
// process exits) waits for them, once whatever they were blocked on has been closed; true when
// none is left within the limit.
bool waitForDeviceTasks(Millis limit);

namespace detail {
// Counts one running device task for as long as it lives.
class TaskCount {
 public:
  TaskCount();
  ~TaskCount();
  TaskCount(const TaskCount&) = delete;
  TaskCount& operator=(const TaskCount&) = delete;
};
}  // namespace detail

// Handles shared with the tasks that use them. H is the owned library state.
template <typename H>
struct Guarded {
  std::shared_ptr<H> handles;
  std::shared_ptr<std::atomic<bool>> abandoned = std::make_shared<std::atomic<bool>>(false);

  // Runs fn(handles) within limit; `what` names the call in errors ("lockdown GetValue").
  template <typename T>
  Result<T> call(Millis limit, const std::string& what, std::function<Result<T>(H&)> fn) const {
    if (!handles || abandoned->load()) return fail(what + ": connection abandoned after an earlier timeout");
    auto h = handles;
    auto count = std::make_shared<detail::TaskCount>();
    const Error overrun = Error::wrapping(kErrDeviceTimeout, what + ": no answer within " + limitText(limit));
    Result<T> r = runWithLimit<T>(limit, overrun, [h, count, fn = std::move(fn)]() mutable {
      Result<T> out = fn(*h);
      h.reset();  // freed, if last, while still counted
      return out;
    });
    if (r || !(r.error().is(kErrDeviceTimeout) || r.error().is(kErrTimeout))) return r;
    abandoned->store(true);
    return fail(overrun);
  }

  // Lets go of the handles on a task of its own, so freeing them (which may talk to the
  // device) never blocks the caller past the limit.
  void release(Millis limit) {
    if (!handles) return;
    auto count = std::make_shared<detail::TaskCount>();
    (void)runWithLimit<void>(limit, kErrDeviceTimeout, [h = std::move(handles), count]() mutable -> Status {
      h.reset();
      return {};
    });
  }
};

}  // namespace morvane::device
