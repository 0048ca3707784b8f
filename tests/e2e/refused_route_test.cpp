// A route with a point off the globe, posted to the whole program: refused, and the phone, the
// published State and the saved point stay as they were.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr Millis kRouteCallLimit = 20s;
constexpr double kPointLat = 40.4168, kPointLon = -3.7038, kBeatRadiusLon = 1.5 * 9e-6 / 0.76;  // 1.5 m at 40°

class RefusedRoute : public AppTest {
 protected:
  http::ClientResponse post(const std::string& path, const std::string& body) {
    auto r = http::request("POST", fmt::format("127.0.0.1:{}", port), path, body, kRouteCallLimit);
    EXPECT_TRUE(r) << path;
    return r ? *r : http::ClientResponse{};
  }
};

TEST_F(RefusedRoute, LeavesThePhoneTheStateAndTheSavedPointAsTheyWere) {
  SimApp app(port, env());
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit));
  ASSERT_EQ(post("/api/location", fmt::format(R"({{"lat":{},"lon":{}}})", kPointLat, kPointLon)).status, 200);
  const std::string desiredPath = tmp.path() + "/state/desired.json";
  const std::string saved = readFile(desiredPath).value_or("");
  ASSERT_FALSE(saved.empty());
  const Json before = app.status();

  for (const char* points : {"[[95,0],[96,0]]", "[[0,1e308],[0,-1e308]]", "[[40.4,-3.7],[40.5,-3.7],[40.6,200]]"}) {
    const auto r = post("/api/route", fmt::format(R"({{"points":{},"speed_kmh":50}})", points));
    EXPECT_EQ(r.status, 400) << points << ": " << r.body;
    EXPECT_NE(r.body.find("lat/lon fuera de rango en points["), std::string::npos) << r.body;
  }
  const Json after = app.status();
  for (const char* key : {"location", "routing", "route_progress", "connected"}) EXPECT_EQ(after[key], before[key]) << key;
  EXPECT_EQ(readFile(desiredPath).value_or(""), saved);

  // A marker point: a route that had started would have sent its steps before it, since a user's
  // point stops the route first. Until the marker, the phone had only the saved point and beats
  // of it, and no State ever said a route was playing.
  bool routed = false;
  ASSERT_EQ(post("/api/location", R"({"lat":10,"lon":20})").status, 200);
  ASSERT_TRUE(app.waitForState(
      [&](const Json& s) {
        routed = routed || s["routing"] == true;
        return s["location"] == Json::array({10, 20});
      },
      kRouteCallLimit));
  EXPECT_FALSE(routed);
  const Json got = app.records("locations", 2, 5s);
  ASSERT_GE(got.size(), 2u);
  for (size_t i = 0; i + 1 < got.size(); ++i) {
    EXPECT_NEAR(got[i]["lat"].get<double>(), kPointLat, kBeatRadiusLon) << got.dump();
    EXPECT_NEAR(got[i]["lon"].get<double>(), kPointLon, kBeatRadiusLon) << got.dump();
  }
  EXPECT_EQ(got.back()["lat"], 10);
}

}  // namespace
}  // namespace morvane
