// The end of a test never waits for ever on a program it started: what the program left running
// in its process group is killed, and streams held open beyond that are given up as a failure.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "testkit/child.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// The shell ends at once; the sleep it leaves behind holds the collected stream. Its number is
// the first line.
pid_t leftBehind(Child& c) {
  EXPECT_TRUE(c.waitForLine("left", kExitLimit)) << c.output();
  return static_cast<pid_t>(std::atoll(c.lines().at(0).c_str()));
}

bool running(pid_t pid) {
  return ::kill(pid, 0) == 0;
}

TEST(ChildEnd, KillsWhatTheProgramLeftRunningInItsGroup) {
  pid_t sleeper = -1;
  {
    Child c({"/bin/sh", "-c", "sleep 600 & echo $! >&2; echo left >&2"});
    sleeper = leftBehind(c);
    EXPECT_EQ(c.wait(kExitLimit), 0);
  }
  EXPECT_FALSE(running(sleeper)) << "the sleep held the stream; it is gone with the group";
}

TEST(ChildEnd, GivesUpOnStreamsHeldOutsideItsGroupAsAFailure) {
#ifndef __linux__
  GTEST_SKIP() << "needs setsid(1)";
#endif
  pid_t escaped = -1;
  // setsid takes the sleep out of the group, where no kill of the group reaches it.
  EXPECT_NONFATAL_FAILURE(
      {
        Child c({"/bin/sh", "-c", "setsid sleep 600 & echo $! >&2; echo left >&2"});
        escaped = leftBehind(c);
      },
      "still held open");
  EXPECT_TRUE(running(escaped));
  ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace morvane
