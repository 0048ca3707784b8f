#include "base/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace morvane {
namespace {

int gPipe[2] = {-1, -1};

void onSignal(int) {
  const int saved = errno;
  const char b = 1;
  [[maybe_unused]] ssize_t n = ::write(gPipe[1], &b, 1);
  errno = saved;
}

}  // namespace

void stopOnSignals(std::stop_source source) {
  if (gPipe[0] < 0) {
    if (::pipe(gPipe) != 0) return;
    ::fcntl(gPipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(gPipe[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
  }
  // The watcher turns the async-signal-safe byte into a stop request; it lives with the process.
  // It waits in poll() rather than read(): a sanitizer's runtime runs a signal handler at once in a
  // thread blocked in poll(), but defers it in one blocked in read() until the read returns.
  std::thread([source, fd = gPipe[0]]() mutable {
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    source.request_stop();
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace morvane
