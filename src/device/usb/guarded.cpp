#include "device/usb/guarded.hpp"

#include <condition_variable>
#include <mutex>

namespace morvane::device {

const Error kErrDeviceTimeout("device: no answer");

namespace {
std::mutex tasksMu;
std::condition_variable tasksDone;
int runningTasks = 0;
}  // namespace

detail::TaskCount::TaskCount() {
  std::lock_guard lock(tasksMu);
  ++runningTasks;
}

detail::TaskCount::~TaskCount() {
  std::lock_guard lock(tasksMu);
  if (--runningTasks == 0) tasksDone.notify_all();
}

bool waitForDeviceTasks(Millis limit) {
  std::unique_lock lock(tasksMu);
  return tasksDone.wait_for(lock, limit, [] { return runningTasks == 0; });
}

std::string limitText(Millis limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

}  // namespace morvane::device
