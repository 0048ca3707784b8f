#pragma once
// Application mode. The main thread belongs to the platform's application loop (AppKit on macOS;
// elsewhere it waits for signals, and SIGUSR1 counts as the system's reopen request). The
// program's own start-up runs on a task of its own; when it returns the process exits with 0.

#include <functional>

namespace morvane {

// Starts `run` on a new task, then hands the calling (main) thread to the application loop.
[[noreturn]] void runAsApp(std::function<void()> run);

// Stores the callback that a reopen request starts on a task of its own (replacing any earlier).
void onAppReopen(std::function<void()> callback);
// What the application loop calls on a reopen request: starts the stored callback, if any.
void onReopenRequest();
// What the application loop calls on a termination request: SIGTERM to this process.
void onQuitRequest();
// Runs `action` 500 ms from now on a task of its own, so the answer that asked for it goes out
// first. Not cancelled once armed.
void soon(std::function<void()> action);
// SIGTERM to this process 500 ms from now.
void quitSoon();

// Ends the process at once with `status`, without running other tasks' destructors.
[[noreturn]] void exitNow(int status);

}  // namespace morvane
