#include "base/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>

namespace morvane {
namespace {

constexpr rlim_t kWantedLimit = 4096;

}  // namespace

void raiseDescriptorLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= kWantedLimit) return;
  rl.rlim_cur = rl.rlim_max == RLIM_INFINITY ? kWantedLimit : std::min(rl.rlim_max, kWantedLimit);
  ::setrlimit(RLIMIT_NOFILE, &rl);
}

int moveAboveSelectRange(int fd) {
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, FD_SETSIZE);
  if (high < 0) return fd;
  ::close(fd);
  return high;
}

}  // namespace morvane
