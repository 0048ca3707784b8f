// The location operations: what reaches the device, what is saved, what is published, and how a
// broken session heals.

#include <gmock/gmock.h>

#include <cmath>
#include <filesystem>
#include <future>

#include "base/fs.hpp"
#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "engine_test_access.hpp"
#include "route/geo.hpp"

namespace morvane::enginetest {
namespace {

class Location : public EngineFixture {};

TEST_F(Location, WithoutSessionNothingIsTriedAndNothingChanges) {
  Engine& e = start();
  auto q = e.Subscribe();
  auto st = e.SetLocation(false, 40.4168, -3.7038);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isError(st.error(), kErrNoDevice));
  EXPECT_EQ(devices->listCalls, 0);
  EXPECT_FALSE(e.desired());
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));
  EXPECT_TRUE(drain(*q).empty());
}

TEST_F(Location, UserPointIsSentSavedAndPublishedOnce) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  auto q = e.Subscribe();
  ASSERT_TRUE(e.SetLocation(false, 40.4168, -3.7038));

  const auto sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].latitude, 40.4168);
  EXPECT_EQ(sent[0].longitude, -3.7038);
  const auto states = drain(*q);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].location, (std::array<double, 2>{40.4168, -3.7038}));
  EXPECT_EQ(*readFile(e.desiredPath()), R"({"lat":40.4168,"lon":-3.7038})");

  // A transient point shows in the state but leaves the saved location and its file alone.
  ASSERT_TRUE(e.SetLocation(true, 1.5, 2.5));
  EXPECT_EQ(e.Snapshot().location, (std::array<double, 2>{1.5, 2.5}));
  EXPECT_EQ(e.desired()->lat, 40.4168);
  EXPECT_EQ(*readFile(e.desiredPath()), R"({"lat":40.4168,"lon":-3.7038})");
}

// Whoever asks (the API, a re-application, a route step), a point off the globe reaches neither
// the device nor the State nor desired.json, and a refusal stops no route.
TEST_F(Location, APointOffTheGlobeIsRefusedBeforeAnythingIsSent) {
  timing.route.tick = 5ms;
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.SetLocation(false, 10, 20));
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));
  ASSERT_TRUE(hubDevice->waitForLocations(2, 5s));
  const double nan = std::nan(""), inf = HUGE_VAL;
  const struct {
    double lat, lon;
  } points[] = {{90.0000001, 0}, {-95, 0}, {0, 180.5}, {0, -1e308}, {nan, 0}, {0, nan}, {inf, 0}, {0, -inf}};
  for (bool route : {false, true}) {
    for (const auto& p : points) {
      SCOPED_TRACE(testing::Message() << p.lat << "," << p.lon << (route ? " route" : " user"));
      auto st = e.SetLocation(route, p.lat, p.lon);
      ASSERT_FALSE(st);
      EXPECT_TRUE(isError(st.error(), kErrOutOfRange));
      EXPECT_EQ(st.error().text(), "lat/lon fuera de rango");
    }
  }
  EXPECT_TRUE(e.Snapshot().routing);
  e.StopRoute();
  for (const auto& sent : hubDevice->locations()) EXPECT_TRUE(validLatLon(sent.latitude, sent.longitude));
  const auto location = e.Snapshot().location;
  ASSERT_TRUE(location);
  EXPECT_TRUE(validLatLon((*location)[0], (*location)[1]));
  ASSERT_TRUE(e.desired());
  EXPECT_LE(std::abs(e.desired()->lat), 1.01);  // where the route left it
  Engine reread(dir.path());
  reread.LoadDesired();
  ASSERT_TRUE(reread.desired());
  EXPECT_EQ(reread.desired()->lat, e.desired()->lat);
}

TEST_F(Location, FailedCallKeepsTheSavedLocation) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.SetLocation(false, 10, 20));
  setHubFault(devsim::HubFault::ErrorReply);
  ASSERT_FALSE(e.SetLocation(false, 30, 40));
  EXPECT_EQ(e.desired()->lat, 10);
  EXPECT_EQ(*readFile(e.desiredPath()), R"({"lat":10,"lon":20})");
  EXPECT_EQ(e.Snapshot().location, (std::array<double, 2>{10, 20}));
}

TEST_F(Location, HangingCallTimesOutAndTheSessionIsRebuiltOnce) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  setHubFault(devsim::HubFault::Hang);
  auto q = e.Subscribe();
  LogCapture logs;

  // Still hanging after the rebuild: the retried call's timeout is the answer, and no second
  // rebuild follows.
  auto st = e.SetLocation(false, 1, 2);
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), ::testing::StartsWith("El iPhone no respondió a tiempo"));
  EXPECT_EQ(logs.with("msg=\"llamada fallida tras reconstruir\" err=\"timeout de 300ms en llamada DTX\"").size(), 1u);
  EXPECT_EQ(locationOpens, 2);
  EXPECT_EQ(logs.with("tunel caido, reconstruyendo").size(), 1u);
  // Subscribers see the rebuild begin and end (the new session's own state falls in between).
  const auto states = drain(*q);
  ASSERT_GE(states.size(), 2u);
  EXPECT_TRUE(states.front().recovering);
  EXPECT_FALSE(states.back().recovering);
  EXPECT_FALSE(e.Snapshot().recovering);

  // The device answers again once the session is rebuilt: the retried call succeeds.
  e.Disconnect();
  ASSERT_TRUE(e.Connect(false));
  drain(*q);
  hubDevice->setHubBehaviour({});
  ASSERT_TRUE(e.SetLocation(true, 3, 4));
  clockOffsetMs += timing.sessionProven.count();  // it has lived: its loss is rebuilt at once
  setHubFault(devsim::HubFault::CloseStream);
  const size_t received = hubDevice->locations().size();
  const int opened = locationOpens;
  setBeforeOpen([&] { hubDevice->setHubBehaviour({}); });  // the rebuilt session finds it healthy
  ASSERT_TRUE(e.SetLocation(true, 5, 6));
  EXPECT_EQ(locationOpens, opened + 1);  // rebuilt once
  EXPECT_EQ(hubDevice->locations().size(), received + 2);  // the broken call and its retry
  EXPECT_EQ(hubDevice->locations().back().latitude, 5);
  EXPECT_TRUE(e.Snapshot().connected);

  // Nothing to recover: a successful call emits only its own state.
  drain(*q);
  ASSERT_TRUE(e.SetLocation(true, 7, 8));
  EXPECT_EQ(drain(*q).size(), 1u);
}

TEST_F(Location, AStreamClosedUnderACallFailsItAtOnce) {
  timing.callLimit = 60s;  // far beyond the channel's reply limit: only the close can end the call
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  setHubFault(devsim::HubFault::Hang);
  auto q = e.Subscribe();
  auto call = std::async(std::launch::async, [&] { return e.SetLocation(true, 1, 2); });
  ASSERT_TRUE(hubDevice->waitForLocations(1, 5s));  // in flight: received, never answered

  hub->setReachable(false);  // the stream ends and the rebuild finds no hub
  ASSERT_EQ(call.wait_for(5s), std::future_status::ready) << "the call waited for its reply limit";
  EXPECT_FALSE(call.get());
  auto began = waitState(*q, [](const State& s) { return s.recovering; }, 1s);
  EXPECT_TRUE(began);
  hub->setReachable(true);
}

TEST_F(Location, ClearWithoutSessionStillForgetsEverything) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.SetLocation(false, 40.4168, -3.7038));
  e.Disconnect();
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.SetLocation(false, 40.4168, -3.7038));

  // With a session: the device gets its GPS back and the session is closed.
  ASSERT_TRUE(e.ClearLocation());
  EXPECT_EQ(hubDevice->stops(), 1u);
  EXPECT_FALSE(e.Snapshot().connected);
  EXPECT_FALSE(e.Snapshot().location);
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));

  // Without one: the same clean state, emitted, and the no-device error.
  EngineTestAccess::setDesired(e, latLon{1, 2});
  auto q = e.Subscribe();
  auto st = e.ClearLocation();
  ASSERT_FALSE(st);
  EXPECT_TRUE(isError(st.error(), kErrNoDevice));
  EXPECT_FALSE(e.desired());
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));
  EXPECT_FALSE(e.Snapshot().connected);
  EXPECT_EQ(drain(*q).size(), 1u);
}

}  // namespace
}  // namespace morvane::enginetest
