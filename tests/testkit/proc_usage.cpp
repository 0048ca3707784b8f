#include "testkit/proc_usage.hpp"

#include <filesystem>
#include <string>
#include <thread>

namespace morvane {
namespace {

size_t entries(const std::string& dir) {
  namespace fs = std::filesystem;
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::end(it); it.increment(ec)) ++n;
  return n;
}

}  // namespace

ProcUsage procUsageOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {entries(proc + "/task"), entries(proc + "/fd")};
}

ProcUsage waitForProcUsageAtMost(pid_t pid, ProcUsage ceiling, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const ProcUsage now = procUsageOf(pid);
    if (now.threads <= ceiling.threads && now.descriptors <= ceiling.descriptors) return now;
    if (std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace morvane
