#include "shell/simulated_iphone.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "shell/executable.hpp"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace morvane {
namespace {

constexpr const char* kSimulatorProgram = "morvane-devsim";

using Clock = std::chrono::steady_clock;

// The line ends at the first newline; devsim writes nothing else on its standard output.
Result<std::string> readReadyLine(int fd, Millis limit) {
  const auto deadline = Clock::now() + limit;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
    if (left <= 0) return fail("el iPhone simulado no arranco a tiempo");
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return fail("poll: " + errnoText(errno));
    if (ready <= 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("el iPhone simulado termino al arrancar");
    text.append(buf, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

// Reaps the child on a task of its own as soon as it ends, so a stop waits on that event.
struct SimulatedIphone::ExitWatch {
  std::mutex mu;
  std::condition_variable cv;
  bool exited = false;

  static std::shared_ptr<ExitWatch> start(pid_t pid) {
    auto watch = std::make_shared<ExitWatch>();
    std::thread([watch, pid] {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard lock(watch->mu);
      watch->exited = true;
      watch->cv.notify_all();
    }).detach();
    return watch;
  }
  bool waitFor(Millis limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return exited; });
  }
};

Result<std::unique_ptr<SimulatedIphone>> SimulatedIphone::start(Millis readyLimit) {
  const std::string program = joinPath(executableDir(), kSimulatorProgram);
  if (::access(program.c_str(), X_OK) != 0) return fail("no se encuentra " + program + ": " + errnoText(errno));

  int fds[2];
  if (!makeCloexecPipe(fds)) return fail("pipe: " + errnoText(errno));
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  const char* argv[] = {program.c_str(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return fail("fork: " + errnoText(errno));
  if (pid == 0) {
#ifdef __linux__
    // The simulator must not outlive the program, whatever way the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
#endif
    ::dup2(writeEnd.get(), STDOUT_FILENO);
    ::execv(argv[0], const_cast<char* const*>(argv));
    ::_exit(127);
  }
  (void)parent;
  writeEnd.reset();
  auto watch = ExitWatch::start(pid);

  auto line = readReadyLine(readEnd.get(), readyLimit);
  std::smatch m;
  static const std::regex kReady(R"(devsim listo: usbmux (\S+) control (\S+))");
  if (!line || !std::regex_match(*line, m, kReady)) {
    ::kill(pid, SIGKILL);
    (void)watch->waitFor(kSimulatorStopLimit);
    return fail(line ? "el iPhone simulado respondio: " + *line : line.error().text());
  }
  ::setenv("USBMUXD_SOCKET_ADDRESS", m[1].str().c_str(), 1);
  return std::unique_ptr<SimulatedIphone>(new SimulatedIphone(pid, std::move(watch), m[1], m[2]));
}

SimulatedIphone::~SimulatedIphone() {
  stop();
}

void SimulatedIphone::stop() {
  if (pid_ <= 0) return;
  // A simulator that already ended has been reaped: its number may belong to another process.
  if (!exit_->waitFor(Millis(0))) {
    ::kill(pid_, SIGTERM);
    if (!exit_->waitFor(kSimulatorStopLimit)) {
      ::kill(pid_, SIGKILL);
      (void)exit_->waitFor(kSimulatorStopLimit);
    }
  }
  pid_ = -1;
}

}  // namespace morvane
