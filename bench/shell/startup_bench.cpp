// Start-up of the real executable, with nginx as the reference in the same run: the time from
// spawn to the first HTTP answer (a client connecting as soon as the port takes connections and
// asking for /api/status; nginx is asked for its index), for morvane with a fresh state folder
// and with the one its previous start left, and morvane's time to its "interfaz disponible"
// line. The three are interleaved run by run, so a load on the machine weighs on each alike.
//   bench_startup [runs]   (the morvane executable is taken from beside this program; nginx
//                           from /usr/sbin, skipped when absent: scripts/bench-setup installs it)

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/socket.hpp"

#include "runs_arg.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

int freePort() {
  morvane::Fd l = *morvane::listenTcp("127.0.0.1", 0);
  return morvane::localPort(l.get());
}

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "bench_startup: %s\n", why.c_str());
  std::exit(1);
}

// Connects as soon as the port takes connections, sends one GET and waits for the status line.
// The connect is retried every 50 µs while nothing listens: the probe's cost is the same for every
// program measured.
void firstAnswer(int port, std::string_view path, Clock::time_point giveUp) {
  for (;;) {
    if (Clock::now() > giveUp) die("no answer in time");
    auto fd = morvane::connectTcp("127.0.0.1:" + std::to_string(port), Clock::now() + 1s);
    if (!fd) {
      std::this_thread::sleep_for(50us);
      continue;
    }
    const std::string req = "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (!morvane::writeAll(fd->get(), req, giveUp)) continue;
    char buf[512];
    auto n = morvane::readSome(fd->get(), buf, sizeof buf, giveUp);
    if (n && std::string_view(buf, *n).starts_with("HTTP/1.1 200")) return;
    if (n) die("unexpected answer: " + std::string(buf, std::min<size_t>(*n, 80)));
  }
}

struct Child {
  pid_t pid = -1;
  int err = -1;  // its standard error, read end
};

Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> extra = extraEnv;
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (auto& e : extra) env.push_back(e.data());
  env.push_back(nullptr);
  int p[2];
  if (::pipe(p) != 0) die("pipe");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, p[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&fa, p[0]);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &fa, nullptr, argv.data(), env.data()) != 0) die("spawn " + args[0]);
  posix_spawn_file_actions_destroy(&fa);
  ::close(p[1]);
  c.err = p[0];
  return c;
}

void stop(Child& c) {
  ::kill(c.pid, SIGTERM);
  int st;
  ::waitpid(c.pid, &st, 0);
  ::close(c.err);
}

double morvaneAnswer(const std::string& exe, const std::string& stateDir) {
  const int port = freePort();
  const auto began = Clock::now();
  Child c = spawn({exe, "-no-open", "-port", std::to_string(port)}, {"MORVANE_STATE_DIR=" + stateDir});
  firstAnswer(port, "/api/status", began + 10s);
  const double ms = msSince(began);
  stop(c);
  return ms;
}

// The time to the "interfaz disponible" line, read as it comes.
double morvaneLine(const std::string& exe, const std::string& stateDir) {
  const int port = freePort();
  const auto began = Clock::now();
  Child c = spawn({exe, "-no-open", "-port", std::to_string(port)}, {"MORVANE_STATE_DIR=" + stateDir});
  std::string out;
  char buf[4096];
  while (out.find("interfaz disponible") == std::string::npos) {
    const ssize_t n = ::read(c.err, buf, sizeof buf);
    if (n <= 0) die("morvane ended without its ready line");
    out.append(buf, static_cast<size_t>(n));
  }
  const double ms = msSince(began);
  stop(c);
  return ms;
}

std::optional<std::string> findNginx() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/opt/homebrew/bin/nginx", "/usr/local/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return std::nullopt;
}

// nginx in the foreground with one worker serving a small index from a folder of its own.
double nginx(const std::string& exe, const std::string& dir) {
  const int port = freePort();
  std::ofstream(dir + "/nginx.conf") << "daemon off; worker_processes 1; pid " << dir << "/nginx.pid;\n"
                                     << "error_log " << dir << "/error.log;\n"
                                     << "events { worker_connections 64; }\n"
                                     << "http { access_log off; server { listen 127.0.0.1:" << port
                                     << "; root " << dir << "; } }\n";
  const auto began = Clock::now();
  Child c = spawn({exe, "-p", dir, "-c", dir + "/nginx.conf", "-e", dir + "/error.log"}, {});
  firstAnswer(port, "/index.html", began + 10s);
  const double ms = msSince(began);
  stop(c);
  return ms;
}

struct Figures {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double median() {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  double p90() {
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = runsArg(argc, argv, 30);
  std::string self = argv[0];
  const std::string exe = self.substr(0, self.rfind('/') + 1) + "morvane";
  char tmpl[] = "/tmp/morvane-bench-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  // nginx's worker may run as another user: it must be able to read the index.
  std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_exec);
  const std::string existing = root / "existing";
  (void)morvaneLine(exe, existing);  // leaves the state a first start makes
  const auto nginxExe = findNginx();
  const std::string web = root / "web";
  std::filesystem::create_directories(web);
  std::ofstream(web + "/index.html") << "<!doctype html><title>ok</title>\n";

  Figures fresh, kept, line, ref;
  for (int i = 0; i < runs; ++i) {
    fresh.add(morvaneAnswer(exe, root / ("fresh" + std::to_string(i))));
    kept.add(morvaneAnswer(exe, existing));
    line.add(morvaneLine(exe, existing));
    if (nginxExe) ref.add(nginx(*nginxExe, web));
  }
  std::filesystem::remove_all(root);
  std::printf("spawn to first HTTP answer, median (p90) over %d runs:\n", runs);
  const auto row = [&](const char* what, Figures& f) {
    std::printf("  %-32s %7.2f ms (%6.2f)", what, f.median(), f.p90());
    if (!ref.v.empty()) std::printf("   %.2f x nginx", f.median() / ref.median());
    std::printf("\n");
  };
  row("morvane, fresh state folder", fresh);
  row("morvane, existing state folder", kept);
  row("morvane, \"interfaz disponible\"", line);
  if (ref.v.empty()) {
    std::printf("  nginx: not found (scripts/bench-setup installs it for the reference)\n");
  } else {
    row("nginx (reference)", ref);
  }
}
