// The end of a test never waits for ever on a program it started: what the program left running
// in its process group is killed, and streams held open beyond that are given up as a failure.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>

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

TEST(ChildEnd, KillsWhatTheProgramLeftRunningInItsGroup) {
  pid_t sleeper = -1;
  {
    Child c(shellLeaving(""));
    sleeper = leaveBehind(c);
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
        Child c(shellLeaving("setsid"));
        escaped = leaveBehind(c);
      },
      "still held open");
  EXPECT_TRUE(running(escaped));
  ::kill(escaped, SIGKILL);
}

}  // namespace
}  // namespace morvane
