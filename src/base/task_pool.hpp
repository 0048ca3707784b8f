#pragma once
// Worker threads for short tasks that must never wait behind one another: a task goes to an idle
// worker or, when none is idle, to a new one, so a task that hangs holds only its own thread.
// Idle workers end after a while. Starting a thread per call cost more than the device call
// itself on a busy machine; reusing them keeps a guarded call close to a bare one.

#include <chrono>
#include <functional>

namespace morvane {

inline constexpr std::chrono::milliseconds kWorkerIdleLimit{10000};

// Runs `task` on a worker thread of the process-wide pool; never waits.
void runOnWorker(std::function<void()> task);

}  // namespace morvane
