// The whole program pointed at a simulated iPhone in direct mode (`morvane-devsim -direct`): the
// tunnel names a loopback address, and service discovery and the hub are reached there with the
// system's own TCP, without the userspace stack.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr Millis kDirectCallLimit = 5s;

using DirectSimTest = AppTest;

TEST_F(DirectSimTest, ProgramConnectsAndItsLocationReachesTheDevice) {
  auto devsim = startDevsim({"-direct"});
  ASSERT_TRUE(devsim) << devsim.error().text();
  SimApp app(port, env(), *devsim);
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_EQ(app.devsim("GET", "/devices/" + app.udid())["tunnel"]["mode"], "direct");
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit))
      << app.process().output();
  // No local proxy: the tunnel was taken as direct, not carried through the stack.
  EXPECT_NE(app.process().lineWith("tunel abierto").find(" proxy=0"), std::string::npos) << app.process().output();

  auto set = http::request("POST", "127.0.0.1:" + std::to_string(port), "/api/location",
                           R"({"lat":48.8584,"lon":2.2945})", kDirectCallLimit);
  ASSERT_TRUE(set) << set.error().text();
  ASSERT_EQ(set->status, 200) << set->body;
  const Json records = app.records("locations", 1, kDirectCallLimit);
  ASSERT_FALSE(records.empty()) << app.process().output();
  EXPECT_EQ(records.back()["lat"], 48.8584);
  EXPECT_EQ(records.back()["lon"], 2.2945);
}

}  // namespace
}  // namespace morvane
