#include "device/usb/guarded.hpp"

#include <condition_variable>
#include <mutex>

namespace morvane::device {

const Error& kErrDeviceTimeout = Error::lasting("device: no answer");

namespace {

struct RunningTasks {
  std::mutex mu;
  std::condition_variable done;
  int count = 0;
};

// Never destroyed: an abandoned device task may end while the process exits.
RunningTasks& runningTasks() {
  static auto* tasks = new RunningTasks;
  return *tasks;
}

}  // namespace

detail::TaskCount::TaskCount() {
  RunningTasks& t = runningTasks();
  std::lock_guard lock(t.mu);
  ++t.count;
}

detail::TaskCount::~TaskCount() {
  RunningTasks& t = runningTasks();
  std::lock_guard lock(t.mu);
  if (--t.count == 0) t.done.notify_all();
}

bool waitForDeviceTasks(Millis limit) {
  RunningTasks& t = runningTasks();
  std::unique_lock lock(t.mu);
  return t.done.wait_for(lock, limit, [&] { return t.count == 0; });
}

std::string limitText(Millis limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

}  // namespace morvane::device
