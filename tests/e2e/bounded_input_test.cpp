// The whole program under bodies built to exhaust it: deep nesting is refused without the memory
// it would take to build, and connections that trickle their bodies never lock out a new client.
// Memory is read from /proc (Linux).

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <vector>

#include <fmt/format.h>

#include "http/client.hpp"
#include "sim_app.hpp"
#include "testkit/raw_http.hpp"
#include "testkit/temp_dir.hpp"

#ifdef __linux__
namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Millis kAnswerLimit = 20s;  // a safety net: the answers are expected within milliseconds
constexpr int64_t kMiB = 1 << 20;
const std::string kTooDeep = "el JSON anida más de 32 niveles de corchetes o llaves; envía un objeto JSON más sencillo";

// Resident memory of another process, now and at its peak since the peak was last reset.
struct Memory {
  int64_t now = 0, peak = 0;
};

Memory memoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory m;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) m.now = std::stoll(line.substr(6)) << 10;
    if (line.starts_with("VmHWM:")) m.peak = std::stoll(line.substr(6)) << 10;
  }
  return m;
}

// From here on the peak counts from the present use.
void resetPeak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

double mib(int64_t bytes) {
  return static_cast<double>(bytes) / kMiB;
}

class BoundedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    app = std::make_unique<SimApp>(port,
                                   std::vector<std::string>{"MORVANE_STATE_DIR=" + tmp.path(), "HOME=" + tmp.path()});
    ASSERT_TRUE(app->ready()) << app->process().output();
    ASSERT_TRUE(app->waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit));
  }

  Result<http::ClientResponse> post(const std::string& path, const std::string& body) {
    return http::request("POST", fmt::format("127.0.0.1:{}", port), path, body, kAnswerLimit);
  }

  TempDir tmp;
  int port = freePort();
  std::unique_ptr<SimApp> app;
};

TEST_F(BoundedInput, DeepBodiesAreRefusedWithoutTheMemoryTheyWouldTake) {
  const pid_t pid = app->process().pid();
  const std::string deep(kMiB, '[');
  ASSERT_EQ(post("/api/route", "{}")->status, 400);  // the path a body takes is warm
  const Memory base = memoryOf(pid);

  // Built as a value, such a body took some 80 MiB.
  resetPeak(pid);
  const auto asked = Clock::now();
  auto r = post("/api/route", deep);
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(Json::parse(r->body, nullptr, false), Json({{"error", kTooDeep}}));
  const Memory one = memoryOf(pid);
  EXPECT_LT(one.peak - base.now, 32 * kMiB);
  EXPECT_LT(one.now - base.now, 16 * kMiB);

  // Sixteen at once took 1.2 GiB, and 0.6 GiB stayed.
  resetPeak(pid);
  std::vector<std::future<int>> answers;
  for (int i = 0; i < 16; ++i) {
    answers.push_back(std::async(std::launch::async, [&] {
      auto a = post("/api/route", deep);
      return a ? a->status : 0;
    }));
  }
  for (auto& a : answers) EXPECT_EQ(a.get(), 400);
  const Memory sixteen = memoryOf(pid);
  EXPECT_LT(sixteen.peak - base.now, 128 * kMiB);
  EXPECT_LT(sixteen.now - base.now, 64 * kMiB);

  // A route of 1 MiB is read, for comparison: a value is built for it.
  std::string route = R"({"points":[)";
  for (int i = 0; std::ssize(route) < kMiB - 32; ++i) {
    route += fmt::format("[{:.6f},{:.6f}],", 40 + (i % 1000) * 1e-4, -3.7 + i * 1e-5);
  }
  route.back() = ']';
  route += R"(,"speed_kmh":5})";
  resetPeak(pid);
  const Memory beforeRoute = memoryOf(pid);
  r = post("/api/route", route);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
  const Memory routed = memoryOf(pid);
  ASSERT_EQ(post("/api/route/stop", "")->status, 200);

  fmt::print("1 MiB of '[': answered in {} ms; resident memory {:.1f} MiB, +{:.1f} MiB at the peak, +{:.1f} after\n",
             std::chrono::duration_cast<Millis>(took).count(), mib(base.now), mib(one.peak - base.now),
             mib(one.now - base.now));
  fmt::print("16 at once: +{:.1f} MiB at the peak, +{:.1f} after\n", mib(sixteen.peak - base.now),
             mib(sixteen.now - base.now));
  fmt::print("a 1 MiB route ({} bytes): +{:.1f} MiB at the peak, +{:.1f} after\n", route.size(),
             mib(routed.peak - beforeRoute.now), mib(routed.now - beforeRoute.now));
  ASSERT_FALSE(app->process().wait(0ms)) << app->process().output();
}

TEST_F(BoundedInput, ConnectionsTricklingTheirBodiesNeverLockOutANewClient) {
  // More than the server holds at once: each sends its header and one byte of a 20-byte body.
  constexpr size_t kSlow = 300;
  const std::string status = getRequest(port, "/api/status");
  const std::string slowBody = "POST /api/location HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 20\r\n\r\n{";
  std::vector<std::unique_ptr<RawClient>> slow;
  for (size_t i = 0; i < kSlow; ++i) {
    // The answer to a first request on the same connection shows that the server reads it, and
    // so has the trickling request in hand.
    auto& c = slow.emplace_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(c->connected()) << i;
    c->send(status + slowBody);
    ASSERT_TRUE(c->readUntil("}\n", kAnswerLimit)) << i << ": " << c->received();
  }

  const auto asked = Clock::now();
  auto r = http::request("GET", fmt::format("127.0.0.1:{}", port), "/api/status", "", kAnswerLimit);
  const auto took = Clock::now() - asked;
  ASSERT_TRUE(r) << "a new client is locked out: " << r.error().text();
  EXPECT_EQ(r->status, 200);
  fmt::print("/api/status under {} trickling bodies answered in {} ms\n", kSlow,
             std::chrono::duration_cast<Millis>(took).count());

  // The last of them still holds its place until its body's own limit, well within the whole
  // request's, and is told why; every other one has been closed by then, given way or timed out.
  ASSERT_TRUE(slow.back()->readToEOF(kAnswerLimit));
  EXPECT_TRUE(slow.back()->received().ends_with(
      "{\"error\":\"el cuerpo de la petición no llegó entero a tiempo; envíalo completo junto con la cabecera\"}\n"))
      << slow.back()->received();
  for (auto& c : slow) EXPECT_TRUE(c->readToEOF(1s));
  ASSERT_FALSE(app->process().wait(0ms)) << app->process().output();
  r = http::request("GET", fmt::format("127.0.0.1:{}", port), "/api/status", "", kAnswerLimit);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace morvane
#endif
