// The whole program under hostile requests and a flood of connections: every bad request gets a
// 4xx answer, thousands of silent connections neither kill the process nor lock out a client,
// and the threads and descriptors they took are given back.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>

#include <vector>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "base/socket.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "sim_app.hpp"
#include "testkit/proc_usage.hpp"
#include "testkit/raw_http.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string headers(size_t count, size_t valueSize) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += fmt::format("X-{}: {}\r\n", i, std::string(valueSize, 'v'));
  return out;
}

bool statusAnswers(int port, std::chrono::milliseconds limit) {
  auto r = http::request("GET", fmt::format("127.0.0.1:{}", port), "/api/status", "", limit);
  return r && r->status == 200;
}

TEST_F(AppTest, HostileRequestsGet4xxAndTheProcessServesOn) {
  auto app = start({"-no-open", "-port", std::to_string(port)});
  ASSERT_TRUE(app->waitForLine("interfaz disponible", 5s)) << app->output();
  const std::string get = "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::string post = "POST /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"one header of 64 KiB", get + headers(1, 64 << 10) + "\r\n", "431"},
      {"one header of 1 MiB", get + headers(1, 1 << 20) + "\r\n", "431"},
      {"a header name of 70 KiB", get + std::string(70 << 10, 'N') + ": v\r\n\r\n", "431"},
      {"100,000 small headers", get + headers(100'000, 1) + "\r\n", "431"},
      {"1 MiB of headers over 32 fields", get + headers(32, 32 << 10) + "\r\n", "431"},
      {"a bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n", "400"},
      {"Content-Length and Transfer-Encoding",
       post + "Content-Length: 10\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "400"},
      {"two different Content-Lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
  };
  for (const auto& c : cases) {
    RawClient cl(port);
    cl.send(c.request);
    cl.finishSending();
    ASSERT_TRUE(cl.readToEOF()) << c.name;
    EXPECT_EQ(cl.received().substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.name << "\n" << cl.received();
    ASSERT_FALSE(app->wait(0ms)) << c.name << "\n" << app->output();
    EXPECT_TRUE(statusAnswers(port, 2s)) << c.name;
  }
}

#ifdef __linux__
// Waits until every socket has been closed by the server (each reads as readable: EOF or reset).
bool allClosedByServer(const std::vector<Fd>& socks, std::chrono::milliseconds limit) {
  std::vector<pollfd> open;
  for (const auto& s : socks) open.push_back({s.get(), POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!open.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    if (::poll(open.data(), open.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    std::erase_if(open, [](const pollfd& p) { return p.revents != 0; });
  }
  return true;
}

TEST(Flood, TwoThousandSilentConnectionsNeitherKillNorLockOutAndAreGivenBack) {
  constexpr size_t kFlood = 2000;
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
  ::setrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < kFlood + 100) GTEST_SKIP() << "this test needs " << kFlood + 100 << " descriptors";

  TempDir tmp;
  const int port = freePort();
  // The simulated iPhone keeps the device library's select() busy every second: a descriptor of
  // 1024 or more there aborts the process.
  SimApp app(port, {"MORVANE_STATE_DIR=" + tmp.path(), "HOME=" + tmp.path()});
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, 25s));
  ASSERT_TRUE(statusAnswers(port, 2s));
  const ProcUsage base = procUsageOf(app.process().pid());

  std::vector<Fd> flood;
  for (size_t i = 0; i < kFlood; ++i) {
    auto fd = connectTcp(fmt::format("127.0.0.1:{}", port), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(fd) << i << ": " << fd.error().text();
    flood.push_back(std::move(*fd));
  }
  // Answered before the flood's header deadline (5 s) frees any place: the server made way for it.
  // How soon is the benchmark's business. Under the thread sanitizer, accepting and closing the
  // flood's backlog alone takes seconds, so there only the answer itself is checked.
#if defined(__SANITIZE_THREAD__)
  constexpr auto kAnswerLimit = 20s;
#else
  constexpr auto kAnswerLimit = 4s;
#endif
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(statusAnswers(port, kAnswerLimit)) << "a new client is not locked out";
  fmt::print("new client answered after {} ms\n",
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count());

  // Connections over the cap make way at once, the rest at the header deadline (5 s).
  EXPECT_TRUE(allClosedByServer(flood, 10s));
  flood.clear();
  ASSERT_FALSE(app.process().wait(0ms)) << app.process().output();
  EXPECT_TRUE(statusAnswers(port, 2s));
  EXPECT_TRUE(app.process().waitForLine("msg=\"demasiadas conexiones abiertas; se cierra la que más esperaba\" cerradas=", 2s));

  // Threads go back to the pool's idle reserve, descriptors to what they were (give or take the
  // device library's periodic connection).
  const ProcUsage now = waitForProcUsageAtMost(app.process().pid(),
                                               {base.threads + http::kIdleConnectionThreads, base.descriptors + 2}, 5s);
  EXPECT_LE(now.threads, base.threads + http::kIdleConnectionThreads);
  EXPECT_LE(now.descriptors, base.descriptors + 2);
}
#endif

}  // namespace
}  // namespace morvane
