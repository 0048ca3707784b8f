// The program killed outright in the middle of a route: started again on the same state folder,
// it puts the phone back on the route, near where the walk was, not where it was before the route.

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr Millis kRestartCallLimit = 20s;
constexpr double kMetresPerDegree = 111194.92664455873;
// Due north along a meridian at 10 m/s, so the distance walked is the latitude gained.
constexpr double kStartLat = 41.0, kEndLat = 41.1, kRouteLon = -3.7, kMetresPerSecond = 10;
constexpr double kJitterDeg = 2 * 1.5 / kMetresPerDegree;  // two jitters' worth, with a margin
// Walked well past one save period when killed.
constexpr double kWalkedBeforeKillM = 15 * kMetresPerSecond;
constexpr Millis kWalkLimit = 90s;
// The point saved last is at most a save period behind, plus a step that began before it ended.
constexpr double kMostBehindM = (10 + 2) * kMetresPerSecond;

class RouteCrash : public AppTest {};

TEST_F(RouteCrash, AfterAKillMidRouteThePhoneGoesBackToTheRoute) {
  double reached = 0;
  {
    SimApp app(port, env());
    ASSERT_TRUE(app.ready()) << app.process().output();
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit));
    const std::string server = fmt::format("127.0.0.1:{}", port);
    auto r = http::request("POST", server, "/api/location", R"({"lat":40.0,"lon":-3.7})", kRestartCallLimit);
    ASSERT_TRUE(r && r->status == 200);
    r = http::request("POST", server, "/api/route",
                      fmt::format(R"({{"points":[[{},{}],[{},{}]],"speed_kmh":{}}})", kStartLat, kRouteLon, kEndLat, kRouteLon,
                                  kMetresPerSecond * 3.6),
                      kRestartCallLimit);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");

    const auto walked = app.waitForState(
        [](const Json& s) {
          return s["location"].is_array() && (s["location"][0].get<double>() - kStartLat) * kMetresPerDegree >=
                                                 kWalkedBeforeKillM;
        },
        kWalkLimit);
    ASSERT_TRUE(walked) << app.status().dump();
    reached = (*walked)["location"][0].get<double>();
    app.process().signal(SIGKILL);
    ASSERT_TRUE(app.process().wait(kExitLimit));
  }

  SimApp again(freePort(), env());
  ASSERT_TRUE(again.ready()) << again.process().output();
  const Json got = again.records("locations", 1, kConnectLimit);
  ASSERT_FALSE(got.empty()) << again.process().output();
  const double lat = got[0]["lat"].get<double>(), lon = got[0]["lon"].get<double>();
  EXPECT_NEAR(lon, kRouteLon, kJitterDeg) << "off the route";
  EXPECT_GE(lat, reached - kMostBehindM / kMetresPerDegree - kJitterDeg)
      << "more than a save period behind the walk: " << (reached - lat) * kMetresPerDegree << " m";
  EXPECT_LE(lat, kEndLat + kJitterDeg);
}

}  // namespace
}  // namespace morvane
