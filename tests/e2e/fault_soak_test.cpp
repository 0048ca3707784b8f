// The whole program while its device's instruments hub misbehaves for minutes under a client that
// sets a point every 100 ms: the process lives through garbled and closed streams, accepts a point
// again once the hub is sound, and gives back the threads and descriptors the churn took.
// MORVANE_SOAK_SECONDS sets each fault's length for runs by hand (default 120).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "sim_app.hpp"
#include "testkit/proc_usage.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr Millis kPostEvery = 100ms;
// Beyond the program's call limit (15 s) and a rebuilt session's second try: every request gets
// the program's own answer rather than the client's give-up.
constexpr Millis kAnswerLimit = 40s;
// Once the hub is sound, a session has to be rebuilt: a supervisor pass or two, slow machines.
constexpr Millis kRecoverLimit = 60s;
constexpr Millis kOnDeviceLimit = 3s;
// Abandoned device calls end at their own limits before their threads go.
constexpr Millis kGiveBackLimit = 45s;

std::chrono::seconds faultLength() {
  const char* text = std::getenv("MORVANE_SOAK_SECONDS");
  const long seconds = text ? std::strtol(text, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 120);
}

// The first line of a sanitizer's report in the program's standard error, or "".
std::string sanitizerReport(const Child& c) {
  for (const auto& line : c.lines()) {
    for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:"}) {
      if (line.find(mark) != std::string::npos) return line;
    }
  }
  return "";
}

// The last lines the program wrote: four minutes of debug log are too many to print whole.
std::string tailOf(const Child& c, size_t count = 80) {
  const auto lines = c.lines();
  std::string out;
  for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

struct Point {
  double lat = 0, lon = 0;
};

class FaultSoak : public AppTest {
 protected:
  // A point not sent before, so the device's record shows which request it came from.
  Point nextPoint() {
    ++sent;
    return {40.0 + static_cast<double>(sent) * 1e-5, -3.7};
  }

  bool post(const Point& p) {
    auto r = http::request("POST", fmt::format("127.0.0.1:{}", port), "/api/location",
                           fmt::format(R"({{"lat":{},"lon":{}}})", p.lat, p.lon), kAnswerLimit);
    return r && r->status == 200;
  }

  // Sets a new point every 100 ms for `length` (a slow answer delays the next request, requests do
  // not pile up). False as soon as the process has ended.
  bool postThrough(Child& process, Clock::duration length, size_t& accepted, size_t& refused) {
    const auto end = Clock::now() + length;
    for (auto next = Clock::now(); next < end; next = std::max(next + kPostEvery, Clock::now())) {
      std::this_thread::sleep_until(next);  // the client's own pace, not a wait for the program
      if (process.wait(0ms)) return false;
      const Point p = nextPoint();
      if (post(p)) {
        last = p;
        ++accepted;
      } else {
        ++refused;
      }
    }
    return !process.wait(0ms);
  }

  // Sets new points at the client's pace until the program accepts one; that one, if any.
  std::optional<Point> setUntilAccepted(Child& process, Millis limit) {
    for (const auto end = Clock::now() + limit; Clock::now() < end && !process.wait(0ms);) {
      const auto asked = Clock::now();
      if (const Point p = nextPoint(); post(p)) return last = p;
      std::this_thread::sleep_until(asked + kPostEvery);
    }
    return std::nullopt;
  }

  size_t sent = 0;
  Point last;
};

#ifdef __linux__
TEST_F(FaultSoak, AGarbledThenClosedHubNeitherKillsTheProcessNorKeepsWhatItTook) {
  SimApp app(port, env());
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit))
      << app.process().output();
  ASSERT_TRUE(setUntilAccepted(app.process(), kConnectLimit)) << tailOf(app.process());
  // Counted with the session working and the HTTP pool in use, as it is after the soak.
  const ProcUsage base = procUsageOf(app.process().pid());

  for (const char* fault : {"garbage", "close"}) {
    ASSERT_FALSE(app.change({{"hub_fault", fault}}).is_null()) << fault;
    size_t accepted = 0, refused = 0;
    const bool lived = postThrough(app.process(), faultLength(), accepted, refused);
    fmt::print("hub_fault={}: {} points accepted, {} refused\n", fault, accepted, refused);
    EXPECT_EQ(sanitizerReport(app.process()), "") << "under hub_fault=" << fault;
    ASSERT_TRUE(lived) << "the process ended (status " << app.process().wait(0ms).value_or(0)
                       << ") under hub_fault=" << fault << " after " << accepted + refused << " requests\n"
                       << tailOf(app.process());
  }
  ASSERT_FALSE(app.change({{"hub_fault", "none"}}).is_null());

  // The program takes a point again, and the device has it.
  const size_t before = app.records("locations", 0, 0ms).size();
  const auto point = setUntilAccepted(app.process(), kRecoverLimit);
  ASSERT_TRUE(point) << "no point accepted once the hub was sound\n" << tailOf(app.process());
  const Json got = app.records("locations", before + 1, kOnDeviceLimit);
  const auto fresh = got.begin() + static_cast<std::ptrdiff_t>(std::min(before, got.size()));
  EXPECT_TRUE(std::any_of(fresh, got.end(), [&](const Json& r) {
    return r["lat"] == point->lat && r["lon"] == point->lon;
  })) << got.dump();
  EXPECT_EQ(app.status()["location"], Json::array({point->lat, point->lon}));

  // Threads back to the HTTP pool's idle reserve, descriptors to what they were (give or take the
  // device library's periodic connection).
  const ProcUsage ceiling{base.threads + http::kIdleConnectionThreads, base.descriptors + 2};
  const ProcUsage now = waitForProcUsageAtMost(app.process().pid(), ceiling, kGiveBackLimit);
  EXPECT_LE(now.threads, ceiling.threads) << "base " << base.threads;
  EXPECT_LE(now.descriptors, ceiling.descriptors) << "base " << base.descriptors;
  EXPECT_FALSE(app.process().wait(0ms)) << tailOf(app.process());
  EXPECT_EQ(sanitizerReport(app.process()), "");
}
#endif

}  // namespace
}  // namespace morvane
