// The end of a test never waits for ever on a program it started: what the program left running
// in its process group is killed, and streams held open beyond that are given up as a failure.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <cstdlib>
#include <fstream>

#include "testkit/child.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// A shell that ends at once and leaves behind, started by `launcher`, a sleep that holds the
// collected stream; the sleep's number once it is in place.
pid_t leaveBehind(Child& c) {
  EXPECT_TRUE(c.waitForLine("left", kExitLimit)) << c.output();
  EXPECT_EQ(c.wait(kExitLimit), 0);
  return static_cast<pid_t>(std::atoll(c.lines().at(0).c_str()));
}

std::vector<std::string> shellLeaving(const std::string& launcher) {
  return {"/bin/sh", "-c", launcher + " sh -c 'echo $$ >&2; echo left >&2; exec sleep 600' &"};
}

// A killed process that nobody has reaped yet is not running either.
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  return !std::getline(stat, line) || line.find(") Z ") == std::string::npos;
}

// A kill is delivered, not finished, when it returns: waits for the process to end, up to `limit`.
bool endsWithin(pid_t pid, std::chrono::milliseconds limit) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return !running(pid);
  pollfd p{fd, POLLIN, 0};
  const bool ended = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return ended || !running(pid);
#else
  for (auto until = std::chrono::steady_clock::now() + limit; running(pid);) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
#endif
}

TEST(ChildEnd, KillsWhatTheProgramLeftRunningInItsGroup) {
  pid_t sleeper = -1;
  {
    Child c(shellLeaving(""));
    sleeper = leaveBehind(c);
  }
  EXPECT_TRUE(endsWithin(sleeper, kExitLimit)) << "the sleep held the stream; it is gone with the group";
}

TEST(ChildEnd, GivesUpOnStreamsHeldOutsideItsGroupAsAFailure) {
#ifndef __linux__
  GTEST_SKIP() << "needs setsid(1)";
#endif
  pid_t escaped = -1;
  // setsid takes the sleep out of the group, where no kill of the group reaches it.
  EXPECT_NONFATAL_FAILURE(
      {
        Child c(shellLeaving("setsid"));
        escaped = leaveBehind(c);
      },
      "still held open");
  EXPECT_TRUE(running(escaped));
  ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace morvane
