// The whole program while its device's hub closes every stream it is sent a point on: each
// session dies as soon as the saved point is put back, and the program must not rebuild it in a
// tight loop. How fast and how cheap the pace is lives in bench/shell/hub_fault_cost; this checks
// the count, which a slow machine can only lower.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr Millis kRebuiltCallLimit = 40s;  // beyond the program's call limit and its one rebuild
constexpr Millis kFaultWindow = 15s;
// Pauses of 1, 2, 4 and 8 s allow five rebuilds in 15 s; back to back they would be hundreds.
constexpr int64_t kMostReconnections = 10;

class HubFault : public AppTest {};

TEST_F(HubFault, SessionsThatDieAtOnceAreRebuiltAtAPaceAndTheStateSaysSo) {
  SimApp app(port, env());
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit));
  const std::string server = fmt::format("127.0.0.1:{}", port);
  auto r = http::request("POST", server, "/api/location", R"({"lat":40.4168,"lon":-3.7038})", kRebuiltCallLimit);
  ASSERT_TRUE(r && r->status == 200);
  const int64_t before = app.status()["reconnects"].get<int64_t>();

  ASSERT_FALSE(app.change({{"hub_fault", "close"}}).is_null());
  r = http::request("POST", server, "/api/location", R"({"lat":40.4169,"lon":-3.7038})", kRebuiltCallLimit);
  ASSERT_TRUE(r);
  EXPECT_NE(r->status, 200) << r->body;

  // The window ends early only if the count goes past the bound.
  bool recovering = false;
  const auto past = app.waitForState(
      [&](const Json& s) {
        recovering = recovering || s["recovering"] == true;
        return s["reconnects"].get<int64_t>() - before > kMostReconnections;
      },
      kFaultWindow);
  EXPECT_FALSE(past) << "more than " << kMostReconnections << " reconnections in " << kFaultWindow.count()
                     << " ms: " << past->dump();
  EXPECT_TRUE(recovering) << "the State never said a rebuild was waiting";
  // The first loss is rebuilt at once, the next ones when their pause is over.
  EXPECT_GE(app.status()["reconnects"].get<int64_t>() - before, 2);

  // Sound again: the user's own connection does not wait for the pause, and the session holds.
  ASSERT_FALSE(app.change({{"hub_fault", "none"}}).is_null());
  r = http::request("POST", server, "/api/connect", "", kRebuiltCallLimit);
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  r = http::request("POST", server, "/api/location", R"({"lat":40.417,"lon":-3.7038})", kRebuiltCallLimit);
  ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
  const Json state = Json::parse(r->body);
  EXPECT_EQ(state["connected"], true);
  EXPECT_EQ(state["recovering"], false);
}

}  // namespace
}  // namespace morvane
