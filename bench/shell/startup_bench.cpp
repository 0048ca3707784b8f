// Starts the real executable N times on a free port with a fresh state folder and reports the
// time from spawn to its "interfaz disponible" line, then its resident memory after a second idle.
//   bench_startup [runs]   (the morvane executable is taken from beside this program)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.hpp"

#include "runs_arg.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

struct Run {
  double startMs;
  long rssKiB;
};

Run once(const std::string& exe, const std::string& stateDir, bool measureMemory) {
  int port;
  {
    morvane::Fd l = *morvane::listenTcp("127.0.0.1", 0);
    port = morvane::localPort(l.get());
  }
  std::vector<std::string> args = {exe, "-no-open", "-port", std::to_string(port)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string envState = "MORVANE_STATE_DIR=" + stateDir;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  env.push_back(envState.data());
  env.push_back(nullptr);

  int p[2];
  if (::pipe(p) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid;
  const auto began = Clock::now();
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env.data()) != 0) std::exit(1);
  ::close(p[1]);
  std::string out;
  char buf[4096];
  while (out.find("interfaz disponible") == std::string::npos) {
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) std::exit(1);
    out.append(buf, static_cast<size_t>(n));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  long rss = -1;
  if (measureMemory) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    rss = residentKiB(pid);
  }
  ::kill(pid, SIGTERM);
  int st;
  ::waitpid(pid, &st, 0);
  ::close(p[0]);
  return {ms, rss};
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = runsArg(argc, argv, 30);
  std::string self = argv[0];
  const std::string exe = self.substr(0, self.rfind('/') + 1) + "morvane";
  char tmpl[] = "/tmp/morvane-bench-XXXXXX";
  const std::string stateDir = ::mkdtemp(tmpl);
  std::vector<double> times;
  long rss = -1;
  for (int i = 0; i < runs; ++i) {
    const Run r = once(exe, stateDir, i == 0);
    times.push_back(r.startMs);
    if (r.rssKiB >= 0) rss = r.rssKiB;
  }
  std::sort(times.begin(), times.end());
  std::printf("start to \"interfaz disponible\": median %.2f ms, p90 %.2f ms, max %.2f ms over %d runs\n",
              times[times.size() / 2], times[times.size() * 9 / 10], times.back(), runs);
  std::printf("idle resident memory after 1 s: %ld KiB\n", rss);
}
