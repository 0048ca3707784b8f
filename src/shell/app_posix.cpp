// The application loop where there is no AppKit: the main thread waits for SIGUSR1, the stand-in
// for the system's reopen request. The signal is blocked before any other task starts, so it
// reaches only this wait.

#include <signal.h>

#include <thread>

#include "shell/app.hpp"

namespace morvane {

void runAsApp(std::function<void()> run) {
  sigset_t reopen;
  sigemptyset(&reopen);
  sigaddset(&reopen, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &reopen, nullptr);

  std::thread([run = std::move(run)] {
    run();
    exitNow(0);
  }).detach();

  for (;;) {
    int sig = 0;
    if (sigwait(&reopen, &sig) == 0 && sig == SIGUSR1) onReopenRequest();
  }
}

}  // namespace morvane
