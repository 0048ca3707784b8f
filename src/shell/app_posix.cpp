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

  // The stop signals go to the threads the run started, never to this one: a handler owed to a
  // thread parked in sigwait may wait for its return (the thread sanitizer defers it so), and
  // this one only returns for the reopen request.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  for (;;) {
    int sig = 0;
    if (sigwait(&reopen, &sig) == 0 && sig == SIGUSR1) onReopenRequest();
  }
}

}  // namespace morvane
