// The morvane-devsim executable, as developers and whole-process tests start it: one ready line
// with the hub's address, a hub that serves a location session, and a clean exit on SIGTERM.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "base/fd.hpp"
#include "engine/locsim.hpp"

namespace morvane {
namespace {

constexpr int kReadyLimitMs = 5000;

// The first line the child writes on standard output, or "" if none comes in time.
std::string firstLine(int fd) {
  std::string line;
  char c;
  while (line.find('\n') == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kReadyLimitMs) != 1 || ::read(fd, &c, 1) != 1) return "";
    line.push_back(c);
  }
  return line;
}

TEST(DevsimProcess, ServesALocationSessionAndStopsOnSigterm) {
  const char* binDir = std::getenv("MORVANE_BIN_DIR");
  ASSERT_NE(binDir, nullptr);
  const std::string bin = std::string(binDir) + "/morvane-devsim";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::execl(bin.c_str(), bin.c_str(), "-hub-port", "0", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  Fd stdoutOfChild(out[0]);

  const std::string ready = firstLine(stdoutOfChild.get());
  std::smatch m;
  ASSERT_TRUE(std::regex_search(ready, m, std::regex(R"(^devsim listo: hub 127\.0\.0\.1:(\d+)\n$)"))) << ready;

  HubEndpoint hub;
  hub.host = "127.0.0.1";
  hub.port = static_cast<uint16_t>(std::stoi(m[1]));
  auto svc = NewLocationSimulation(hub);
  ASSERT_TRUE(svc) << svc.error().text();
  EXPECT_TRUE((*svc)->SimulateLocation(40.4168, -3.7038));
  EXPECT_TRUE((*svc)->StopSimulateLocation());

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace morvane
