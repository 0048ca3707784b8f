#pragma once
// What another process holds, counted from /proc (Linux): its threads and open descriptors.

#include <sys/types.h>

#include <chrono>
#include <cstddef>

namespace morvane {

struct ProcUsage {
  size_t threads = 0;
  size_t descriptors = 0;
};

// Zeros when the process is gone or /proc is not there.
ProcUsage procUsageOf(pid_t pid);
// Counts until both figures are at most `ceiling`, or at the limit; the last count. Another
// process's threads and descriptors can only be counted, not waited on.
ProcUsage waitForProcUsageAtMost(pid_t pid, ProcUsage ceiling, std::chrono::milliseconds limit);

}  // namespace morvane
