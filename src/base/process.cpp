#include "base/process.hpp"
#include "base/os_error.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/fd.hpp"

extern char** environ;

namespace morvane {
namespace {

Error startError(const std::string& path, int err) {
  return Error(fmt::format("exec: \"{}\": {}", path, errnoText(err)));
}

struct Spawned {
  pid_t pid;
  Fd out;
  Fd err;
};

// posix_spawnp with standard input from /dev/null; stdout and stderr to pipes when asked.
Result<Spawned> spawn(const std::vector<std::string>& argv, bool capture) {
  if (argv.empty()) return fail("exec: no command");
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (capture && (!makeCloexecPipe(outPipe) || !makeCloexecPipe(errPipe))) {
    const int e = errno;
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
    return fail(startError(argv[0], e));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture) {
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], STDERR_FILENO);
  }
  // The child starts with default signal dispositions and an empty mask, whatever ours are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  Spawned s{-1, Fd(outPipe[0]), Fd(errPipe[0])};
  if (capture) {
    ::close(outPipe[1]);
    ::close(errPipe[1]);
  }
  if (rc != 0) return fail(startError(argv[0], rc));
  s.pid = pid;
  return s;
}

Error statusError(int status) {
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    return Error(fmt::format("signal: {}", sig == SIGKILL ? std::string("killed") : std::string(strsignal(sig))));
  }
  return Error(fmt::format("exit status {}", WEXITSTATUS(status)));
}

}  // namespace

// pipe2 sets the flag atomically; where it is missing (macOS), a child spawned by another thread in
// between could keep the pipe open a while longer.
bool makeCloexecPipe(int fds[2]) {
#ifdef __linux__
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

namespace {

// Reads both streams to their end, killing the child at the limit, and reaps it. The output is
// kept whatever the outcome.
Status collect(Spawned& spawned, std::chrono::milliseconds limit, ProcessOutput& result) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Fd* fds[2] = {&spawned.out, &spawned.err};
  std::string* sinks[2] = {&result.out, &result.err};
  bool killed = false;
  while (fds[0]->valid() || fds[1]->valid()) {
    pollfd p[2];
    nfds_t n = 0;
    int which[2];
    for (int k = 0; k < 2; ++k) {
      if (fds[k]->valid()) p[n] = {fds[k]->get(), POLLIN, 0}, which[n++] = k;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(spawned.pid, SIGKILL);
      killed = true;
      break;
    }
    const int rc = ::poll(p, n, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    for (nfds_t k = 0; k < n; ++k) {
      if (p[k].revents == 0) continue;
      char buf[16384];
      const ssize_t got = ::read(p[k].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[which[k]]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        fds[which[k]]->reset();
      }
    }
  }
  int status = 0;
  while (::waitpid(spawned.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(statusError(status));
  return {};
}

}  // namespace

Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  auto spawned = spawn(argv, true);
  if (!spawned) return fail(spawned.error());
  ProcessOutput result;
  if (auto st = collect(*spawned, limit, result); !st) return fail(st.error());
  return result;
}

Status runProcessCombined(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                          std::string& combined) {
  auto spawned = spawn(argv, true);
  if (!spawned) return fail(spawned.error());
  ProcessOutput result;
  const Status st = collect(*spawned, limit, result);
  combined = result.out + result.err;
  return st;
}

Status startProcess(const std::vector<std::string>& argv) {
  auto spawned = spawn(argv, false);
  if (!spawned) return fail(spawned.error());
  std::thread([pid = spawned->pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace morvane
