#include "testkit/child.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "base/process.hpp"

extern char** environ;

namespace morvane {
namespace {

constexpr const char* kDevsimCacheName = "devsim-cache";

}  // namespace

std::string binPath(const std::string& name) {
  const char* dir = std::getenv("MORVANE_BIN_DIR");
  return std::string(dir ? dir : ".") + "/" + name;
}

std::string devsimCacheDir() {
  return binPath(kDevsimCacheName);
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

Child::Child(std::vector<std::string> argv, std::vector<std::string> env, bool withStdout,
             const std::string& stdoutFile) {
  if (argv[0].find('/') == std::string::npos) argv[0] = binPath(argv[0]);
  // Simulated iPhones keep their identities in the test run's folder, never the user's.
  if (std::ranges::none_of(env, [](const std::string& e) { return e.starts_with("MORVANE_DEVSIM_CACHE="); }))
    env.push_back("MORVANE_DEVSIM_CACHE=" + devsimCacheDir());
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string key = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& add : env) replaced |= add.substr(0, add.find('=')) == key;
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  name_ = argv[0];
  // Both ends close on exec: tests start programs from several threads at once, and a write end
  // inherited by another test's program would hold this one's stream open for that one's life.
  int pipeFds[2];
  if (!makeCloexecPipe(pipeFds) || !makeCloexecPipe(giveUp_)) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDERR_FILENO);
  if (withStdout) posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
  if (!withStdout && !stdoutFile.empty())
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&fa, pipeFds[1]);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawn(&pid_, argv[0].c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipeFds[1]);
  if (rc != 0) {
    ::close(pipeFds[0]);
    throw std::runtime_error("spawn " + argv[0] + ": " + std::strerror(rc));
  }
  reader_ = std::thread([this, fd = pipeFds[0]] { readLoop(fd, giveUp_[0]); });
  waiter_ = std::thread([this] {
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    cv_.notify_all();
  });
}

Child::~Child() {
  // Whatever the program left running in its group goes with it: it would hold the streams.
  signalGroup(SIGKILL);
  waiter_.join();
  if (!waitForEnd(kStreamsLimit)) {
    ADD_FAILURE() << name_ << ": its output is still held open " << kStreamsLimit.count()
                  << " s after its process group was killed; abandoned";
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(giveUp_[1], &b, 1);
  }
  reader_.join();
  ::close(giveUp_[0]);
  ::close(giveUp_[1]);
}

void Child::readLoop(int fd, int giveUp) {
  std::string partial;
  char buf[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {giveUp, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents != 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      std::lock_guard lock(mu_);
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
      cv_.notify_all();
    }
  }
  std::lock_guard lock(mu_);
  if (!partial.empty()) lines_.push_back(partial);
  ended_ = true;
  ::close(fd);
  cv_.notify_all();
}

void Child::signal(int sig) {
  ::kill(pid_, sig);
}

void Child::signalGroup(int sig) {
  ::kill(-pid_, sig);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, limit, [&] { return status_.has_value(); });
  return status_;
}

bool Child::waitForEnd(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return ended_; });
}

bool Child::waitForLine(const std::string& text, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  });
}

std::string Child::lineWith(const std::string& text) const {
  for (const auto& l : lines()) {
    if (l.find(text) != std::string::npos) return l;
  }
  return "";
}

std::vector<std::string> Child::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string Child::output() const {
  std::string out;
  for (const auto& l : lines()) out += l + "\n";
  return out;
}

}  // namespace morvane
