#include "shell/simulated_iphone.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "shell/executable.hpp"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace morvane {
namespace {

constexpr const char* kSimulatorProgram = "morvane-devsim";
constexpr std::string_view kFolderPattern = "/morvane-sim-XXXXXX";
constexpr std::string_view kSocketName = "/usbmux";

constexpr const char* kStartingText = "Arrancando el iPhone simulado: espera unos segundos.";
constexpr const char* kNotRunningText =
    "El iPhone simulado no está en marcha: cierra Morvane y vuelve a abrirlo con -sim. El detalle queda en el "
    "registro de Morvane.";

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

// "devsim listo: usbmux <address> control <url>" gives the url.
Result<std::string> controlUrl(const std::string& line) {
  constexpr std::string_view kStart = "devsim listo: usbmux ", kControl = " control ";
  const size_t at = line.find(kControl);
  if (!line.starts_with(kStart) || at == std::string::npos) return fail("el iPhone simulado respondio: " + line);
  return line.substr(at + kControl.size());
}

// A folder only this user can enter, for the multiplexer's socket; TMPDIR unless the socket's
// path would not fit a UNIX address there.
Result<std::string> privateFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp != nullptr && *tmp != '\0' ? cleanPath(tmp) : "/tmp";
  if (base.size() + kFolderPattern.size() + kSocketName.size() >= sizeof(sockaddr_un{}.sun_path)) base = "/tmp";
  std::string folder = base + std::string(kFolderPattern);
  if (::mkdtemp(folder.data()) == nullptr) return fail("mkdtemp " + folder + ": " + errnoText(errno));
  return folder;
}

}  // namespace

// The child's life as its tasks see it: its start settles once, and its exit is noted before it
// is reaped, so a signal sent under the lock never reaches a process that took its number.
struct SimulatedIphone::Life {
  enum class Phase { starting, ready, failed };
  std::mutex mu;
  std::condition_variable cv;
  Phase phase = Phase::starting;
  pid_t pid = -1;
  bool exited = true;  // until a child is started
  bool stopping = false;
  std::function<void()> failed;

  void settle(Phase to) {
    std::function<void()> callback;
    {
      std::lock_guard lock(mu);
      if (phase != Phase::starting) return;
      phase = to;
      // Not while the program is on its way out.
      if (to == Phase::failed && !stopping) callback = std::move(failed);
    }
    if (callback) callback();
  }
  void signal(int sig) {
    std::lock_guard lock(mu);
    if (!exited) ::kill(pid, sig);
  }
  bool waitForExit(Millis limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return exited; });
  }

  // The child's standard output.
  Result<Fd> spawn(const std::string& usbmux);
  void watchExit();
  void awaitReady(Fd out, Millis limit, const std::string& usbmux);
};

Result<Fd> SimulatedIphone::Life::spawn(const std::string& usbmux) {
  const std::string program = joinPath(executableDir(), kSimulatorProgram);
  if (::access(program.c_str(), X_OK) != 0) return fail("no se encuentra " + program + ": " + errnoText(errno));
  int fds[2];
  if (!makeCloexecPipe(fds)) return fail("pipe: " + errnoText(errno));
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  const char* argv[] = {program.c_str(), "-usbmux", usbmux.c_str(), nullptr};
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return fail("fork: " + errnoText(errno));
  if (child == 0) {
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
  {
    std::lock_guard lock(mu);
    pid = child;
    exited = false;
  }
  return readEnd;
}

void SimulatedIphone::Life::watchExit() {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu);
    exited = true;
  }
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  cv.notify_all();
}

void SimulatedIphone::Life::awaitReady(Fd out, Millis limit, const std::string& usbmux) {
  auto line = readReadyLine(out.get(), limit);
  auto url = line ? controlUrl(*line) : line;
  if (url) {
    log::info("iPhone simulado listo", {{"usbmux", usbmux}, {"url", *url}});
    settle(Phase::ready);
    return;
  }
  bool quiet;
  {
    std::lock_guard lock(mu);
    quiet = stopping;  // the program's own stop cut the start short
  }
  if (!quiet) log::error("no se pudo arrancar el iPhone simulado", {{"err", url.error()}});
  signal(SIGKILL);
  settle(Phase::failed);
}

std::unique_ptr<SimulatedIphone> SimulatedIphone::start(Millis readyLimit) {
  auto folder = privateFolder();
  // Without a folder the address names a path nobody serves: the program must still not talk to
  // the system's multiplexer in place of the simulated one.
  const std::string usbmux = "UNIX:" + folder.value_or("/nonexistent") + std::string(kSocketName);
  ::setenv("USBMUXD_SOCKET_ADDRESS", usbmux.c_str(), 1);
  auto life = std::make_shared<Life>();
  std::unique_ptr<SimulatedIphone> sim(new SimulatedIphone(folder.value_or(""), usbmux, life));
  auto out = folder ? life->spawn(usbmux) : Result<Fd>(fail(folder.error()));
  if (!out) {
    log::error("no se pudo arrancar el iPhone simulado", {{"err", out.error()}});
    life->settle(Life::Phase::failed);
    return sim;
  }
  std::thread([life] { life->watchExit(); }).detach();
  std::thread([life, out = std::move(*out), readyLimit, usbmux]() mutable {
    life->awaitReady(std::move(out), readyLimit, usbmux);
  }).detach();
  return sim;
}

SimulatedIphone::~SimulatedIphone() {
  stop();
}

void SimulatedIphone::whenFailed(std::function<void()> failed) {
  {
    std::lock_guard lock(life_->mu);
    if (life_->phase == Life::Phase::starting) {
      life_->failed = std::move(failed);
      return;
    }
    if (life_->phase == Life::Phase::ready) return;
  }
  failed();
}

std::string SimulatedIphone::unreachableText() const {
  std::lock_guard lock(life_->mu);
  return life_->phase == Life::Phase::starting ? kStartingText : kNotRunningText;
}

void SimulatedIphone::stop() {
  {
    std::lock_guard lock(life_->mu);
    if (life_->stopping) return;
    life_->stopping = true;
  }
  life_->signal(SIGTERM);
  if (!life_->waitForExit(kSimulatorStopLimit)) {
    life_->signal(SIGKILL);
    (void)life_->waitForExit(kSimulatorStopLimit);
  }
  // A killed simulator leaves its socket behind.
  if (!folder_.empty()) {
    (void)removeFile(folder_ + std::string(kSocketName));
    ::rmdir(folder_.c_str());
  }
}

}  // namespace morvane
