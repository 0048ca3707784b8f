// Starts the real morvane-devsim N times and reports the time from spawn to its ready line, with
// its identity folder empty (a cold start generates the device's three RSA keys) and with the
// identity kept by the previous start (warm).
//   bench_devsim_start [runs]   (morvane-devsim is taken from beside this program)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runs_arg.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from spawn to the ready line; the simulator is stopped afterwards.
double readyMs(const std::string& exe, const std::string& cacheDir) {
  std::vector<std::string> args = {exe, "-cache", cacheDir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int p[2];
  if (::pipe(p) != 0) std::exit(1);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  pid_t pid;
  const auto began = Clock::now();
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  std::string out;
  char buf[512];
  while (out.find('\n') == std::string::npos) {
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) std::exit(1);
    out.append(buf, static_cast<size_t>(n));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(p[0]);
  return ms;
}

void report(const char* what, std::vector<double> times) {
  std::sort(times.begin(), times.end());
  std::printf("%s start to ready line: median %.1f ms, p90 %.1f ms, max %.1f ms over %zu runs\n", what,
              times[times.size() / 2], times[times.size() * 9 / 10], times.back(), times.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = runsArg(argc, argv, 10);
  const std::string self = argv[0];
  const std::string exe = self.substr(0, self.rfind('/') + 1) + "morvane-devsim";
  char tmpl[] = "/tmp/morvane-devsim-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const std::string cacheDir = std::string(tmpl) + "/cache";
  std::vector<double> cold, warm;
  for (int i = 0; i < runs; ++i) {
    std::filesystem::remove_all(cacheDir);
    cold.push_back(readyMs(exe, cacheDir));
    warm.push_back(readyMs(exe, cacheDir));
  }
  std::filesystem::remove_all(tmpl);
  report("cold", cold);
  report("warm", warm);
}
