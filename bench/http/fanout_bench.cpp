// From emit to the 32nd event-stream client: the time between Engine::emit and the kernel's
// receive timestamp of the event on the last of 32 open streams (loopback, one process). Each
// iteration also times a reference, a single-threaded Python selectors loop broadcasting the same
// event to 32 clients of its own (reference_broadcaster.py), from the line that tells it to until
// its 32nd client has the event: "reference_us" is its mean, "ratio" ours over it, and the same
// for the medians.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/socket.hpp"
#include "http/events.hpp"
#include "http/server.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

int64_t realtimeNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

// One stream client that reads events with the kernel's receive timestamps.
class StreamClient {
 public:
  explicit StreamClient(int port) {
    fd_ = std::move(*connectTcp(fmt::format("127.0.0.1:{}", port), std::chrono::steady_clock::now() + 5s));
    const int on = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    (void)writeAll(fd_.get(), "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::chrono::steady_clock::now() + 5s);
  }

  int fd() const { return fd_.get(); }

  // Reads what has come; true once one more whole event is there, with `stamp` the receive time
  // of its last bytes.
  bool readSome() {
    char buf[4096];
    char control[CMSG_SPACE(sizeof(timespec))];
    iovec iov{buf, sizeof buf};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
    if (n <= 0) return false;
    got_.append(buf, static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        stamp = int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
      }
    }
    const size_t end = got_.find("\n\n", scanned_);
    if (end == std::string::npos) return false;
    scanned_ = end + 2;
    return true;
  }

  int64_t stamp = -1;

 private:
  Fd fd_;
  std::string got_;
  size_t scanned_ = 0;
};

// Waits until every client has one more whole event; the latest receive time, or -1.
int64_t lastArrival(std::vector<std::unique_ptr<StreamClient>>& clients) {
  std::vector<StreamClient*> waiting;
  for (auto& c : clients) waiting.push_back(c.get());
  int64_t last = 0;
  while (!waiting.empty()) {
    std::vector<pollfd> p;
    for (auto* c : waiting) p.push_back({c->fd(), POLLIN, 0});
    if (::poll(p.data(), p.size(), 5000) <= 0) return -1;
    std::erase_if(waiting, [&](StreamClient* c) {
      if (!c->readSome()) return false;
      last = std::max(last, c->stamp);
      return true;
    });
  }
  return last;
}

extern "C" char** environ;

// reference_broadcaster.py, running until destroyed; events go out as lines on its standard input.
class ReferenceBroadcaster {
 public:
  ReferenceBroadcaster() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const char* argv[] = {"python3", MORVANE_REFERENCE_BROADCASTER, nullptr};
    if (::posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = Fd(in[1]);
    const Fd stdout(out[0]);
    std::string line;
    char c = 0;
    while (::read(stdout.get(), &c, 1) == 1 && c != '\n') line += c;
    port = line.empty() ? -1 : std::stoi(line);
  }
  ~ReferenceBroadcaster() {
    stdin_.reset();  // its end
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  void broadcast(const std::string& line) { (void)::write(stdin_.get(), line.data(), line.size()); }

  int port = -1;

 private:
  pid_t pid_ = -1;
  Fd stdin_;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::vector<std::unique_ptr<StreamClient>> openStreams(int port) {
  std::vector<std::unique_ptr<StreamClient>> clients;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) clients.push_back(std::make_unique<StreamClient>(port));
  lastArrival(clients);  // the State sent on opening
  return clients;
}

void BM_EmitToThe32ndStream(benchmark::State& st) {
  ReferenceBroadcaster reference;
  if (reference.port < 0) return st.SkipWithError("the reference broadcaster did not start");
  auto referenceClients = openStreams(reference.port);
  Engine engine("/tmp/unused");
  const std::string line = *encodeState(engine.Snapshot()) + "\n";
  Server server(hEvents(engine));
  Fd listener = *listenTcp("127.0.0.1", 0);
  const int port = localPort(listener.get());
  std::thread serving([&, l = std::move(listener)]() mutable { (void)server.serve(std::move(l)); });
  auto clients = openStreams(port);
  std::vector<double> ours, theirs;  // seconds, per iteration
  for (auto _ : st) {
    const int64_t emitted = realtimeNanos();
    engine.emit();
    const int64_t last = lastArrival(clients);
    const int64_t told = realtimeNanos();
    reference.broadcast(line);
    const int64_t referenceLast = lastArrival(referenceClients);
    if (last < emitted || referenceLast < told) {
      st.SkipWithError("an event did not arrive");
      break;
    }
    ours.push_back(static_cast<double>(last - emitted) / 1e9);
    theirs.push_back(static_cast<double>(referenceLast - told) / 1e9);
    st.SetIterationTime(ours.back());
  }
  // Medians too: on a loaded machine a few descheduled iterations move the means a lot.
  st.counters["median_us"] = median(ours) * 1e6;
  st.counters["reference_median_us"] = median(theirs) * 1e6;
  st.counters["median_ratio"] = median(ours) / median(theirs);
  const auto sum = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
  st.counters["reference_us"] = sum(theirs) / static_cast<double>(theirs.size()) * 1e6;
  st.counters["ratio"] = sum(ours) / sum(theirs);
  clients.clear();
  server.shutdown(3s);
  serving.join();
}
BENCHMARK(BM_EmitToThe32ndStream)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace morvane::http
