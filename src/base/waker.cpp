#include "base/waker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace morvane {

Waker::Waker() {
  int fds[2];
  // Without its two descriptors nothing could wait on it; running out of them is fatal here.
  if (::pipe(fds) != 0) std::abort();
  for (int fd : fds) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  read_.reset(fds[0]);
  write_.reset(fds[1]);
}

void Waker::notify() {
  const char b = 1;
  // A full pipe already reads as ready, so a failed write loses nothing.
  [[maybe_unused]] ssize_t n = ::write(write_.get(), &b, 1);
}

void Waker::clear() {
  // Notifiers write a byte per wake-up and wake-ups are rare between two clears, so one read
  // empties the pipe; anything left over only causes one spurious, harmless wake-up.
  char buf[256];
  [[maybe_unused]] ssize_t n = ::read(read_.get(), buf, sizeof buf);
}

}  // namespace morvane
