// Walks through the engine: what they refuse, how they move and turn, and that a walk is one
// movement among routes, points and disconnections.

#include <filesystem>

#include "base/fs.hpp"
#include "engine_test_access.hpp"
#include "movement_fixture.hpp"

namespace morvane::enginetest {
namespace {

using Walk = MovementFixture;

TEST_F(Walk, RefusalsChangeNothing) {
  Engine& e = start();
  const double nan = std::nan(""), inf = HUGE_VAL;
  const std::string badHeading = "el rumbo tiene que ser un número de grados (0 = norte, 90 = este)";
  struct Case {
    double heading, speed;
    std::string error;
  } cases[] = {
      {nan, 5, badHeading},
      {-inf, 5, badHeading},
      {0, 500.01, "la velocidad no puede pasar de 500 km/h"},
      {0, inf, "la velocidad no puede pasar de 500 km/h"},
      {0, nan, "la velocidad tiene que ser un número de km/h"},
      {90, 500, "no hay dispositivo conectado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    auto st = e.Walk(c.heading, c.speed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
  ASSERT_TRUE(e.Connect(false));
  auto st = e.Walk(90, 5);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isError(st.error(), kErrNoStart));
  EXPECT_EQ(st.error().text(), "elige antes un punto en el mapa: el paseo empieza en él");
  const State s = e.Snapshot();
  EXPECT_FALSE(s.walking);
  EXPECT_FALSE(s.heading);
  EXPECT_TRUE(hubDevice->locations().empty());
}

// Each tick covers a second at the chosen speed along the heading; a turn takes effect at the
// next step, which goes on from the last one.
TEST_F(Walk, WalksFromThePhonesPointAndTurnsInPlace) {
  SteppingClock& clock = steppingClock();
  Engine& e = connected();
  ASSERT_TRUE(e.SetLocation(false, 40, -3));
  auto q = e.Subscribe();
  ASSERT_TRUE(e.Walk(90, 36));  // east, 10 m a second
  State s = e.Snapshot();
  EXPECT_TRUE(s.walking);
  EXPECT_EQ(s.heading, 90);
  EXPECT_FALSE(s.routing);
  ASSERT_TRUE(clock.allow(3, 15s));

  auto sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 5u);  // the point, then the walk's steps at 0, 1, 2 and 3 s
  EXPECT_EQ(sent[1].latitude, 40);
  EXPECT_EQ(sent[1].longitude, -3);
  for (size_t i = 2; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(apartM(sent[i - 1], sent[i]), 10, 1e-6);
    EXPECT_GT(sent[i].longitude, sent[i - 1].longitude);
    EXPECT_NEAR(sent[i].latitude, 40, 1e-6);
  }

  ASSERT_TRUE(e.Walk(-90, 72));  // west, 20 m a second
  EXPECT_EQ(e.Snapshot().heading, 270);
  ASSERT_TRUE(clock.allow(1, 15s));
  sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 6u);  // no restart: one more step, from where the walk was
  EXPECT_NEAR(apartM(sent[4], sent[5]), 20, 1e-6);
  EXPECT_LT(sent[5].longitude, sent[4].longitude);

  e.StopWalk();
  s = e.Snapshot();
  EXPECT_FALSE(s.walking);
  EXPECT_FALSE(s.heading);
  EXPECT_EQ(hubDevice->locations().size(), 6u);
  // The phone stays where the walk ended, after a restart too.
  ASSERT_TRUE(e.desired());
  EXPECT_EQ(e.desired()->lat, sent[5].latitude);
  EXPECT_EQ(e.desired()->lon, sent[5].longitude);
  Engine reread(dir.path());
  reread.LoadDesired();
  ASSERT_TRUE(reread.desired());
  EXPECT_EQ(reread.desired()->lon, sent[5].longitude);

  // Published: the start, the turn and the stop.
  std::vector<std::optional<double>> headings;
  for (const State& st : drain(*q))
    if (headings.empty() || st.heading != headings.back()) headings.push_back(st.heading);
  EXPECT_EQ(headings, (std::vector<std::optional<double>>{90.0, 270.0, std::nullopt}));
}

// One movement at a time: a walk starts where a route has got to, a route replaces a walk, and
// each stop word stops only its own kind.
TEST_F(Walk, TakesOverFromARouteAndGivesWayToOne) {
  SteppingClock& clock = steppingClock();
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{41, -3}, {41.1, -3}}, false, 36));
  ASSERT_TRUE(clock.allow(2, 15s));
  const auto routeLast = hubDevice->locations().back();

  ASSERT_TRUE(e.Walk(0, 36));
  State s = e.Snapshot();
  EXPECT_FALSE(s.routing);
  EXPECT_TRUE(s.walking);
  ASSERT_TRUE(clock.allow(1, 15s));
  auto sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3].latitude, routeLast.latitude);  // the walk's first step is where the route was
  EXPECT_EQ(sent[3].longitude, routeLast.longitude);
  EXPECT_NEAR(apartM(sent[3], sent[4]), 10, 1e-6);

  e.StopRoute();  // not a route: the walk goes on
  EXPECT_TRUE(e.Snapshot().walking);

  ASSERT_TRUE(e.PlayRoute({{10, 10}, {10.1, 10}}, false, 36));
  s = e.Snapshot();
  EXPECT_TRUE(s.routing);
  EXPECT_FALSE(s.walking);
  EXPECT_FALSE(s.heading);
  ASSERT_TRUE(clock.allow(1, 15s));
  sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[5].latitude, 10);

  e.StopWalk();  // not a walk: the route goes on
  EXPECT_TRUE(e.Snapshot().routing);
}

TEST_F(Walk, APointAClearOrADisconnectionStopsIt) {
  SteppingClock& clock = steppingClock();
  Engine& e = start();
  struct Case {
    const char* name;
    std::function<void()> stop;
  } cases[] = {
      {"point", [&] { EXPECT_TRUE(e.SetLocation(false, 1, 1)); }},
      {"clear", [&] { EXPECT_TRUE(e.ClearLocation()); }},
      {"disconnection", [&] { e.Disconnect(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e.Connect(false));
    ASSERT_TRUE(e.SetLocation(false, 40, -3));
    ASSERT_TRUE(e.Walk(180, 5));
    ASSERT_TRUE(clock.allow(1, 15s));
    c.stop();
    ASSERT_TRUE(EngineTestAccess::waitPlaybackEnded(e, 15s));
    const State s = e.Snapshot();
    EXPECT_FALSE(s.walking);
    EXPECT_FALSE(s.heading);
  }
  // The user's point was the last thing the phone got.
  EXPECT_EQ(hubDevice->locations()[3].latitude, 1);
}

// The heartbeat would drag the phone back to the saved point, which a walk only updates now and
// then: it keeps quiet until the walk ends.
TEST_F(Walk, TheHeartbeatKeepsQuietWhileWalking) {
  timing.route.tick = 5ms;
  timing.heartbeatPeriod = 5ms;
  timing.routeSavePeriod = 1h;  // the saved point stays where the walk began
  Engine& e = connected();
  ASSERT_TRUE(e.SetLocation(false, 40, -3));
  std::stop_source stop;
  std::thread supervisor([&e, token = stop.get_token()] { e.RunSupervisor(token); });
  ASSERT_TRUE(hubDevice->waitForLocations(4, 15s));  // beating the point

  ASSERT_TRUE(e.Walk(45, 500));
  const size_t walkFrom = hubDevice->locations().size();
  const bool walked = hubDevice->waitForLocations(walkFrom + 100, 15s);
  e.StopWalk();
  stop.request_stop();
  supervisor.join();
  ASSERT_TRUE(walked);

  const auto sent = hubDevice->locations();
  const devsim::LocationRecord start{40, -3, {}};
  size_t i = walkFrom;
  while (i < sent.size() && apartM(start, sent[i]) < 10) ++i;
  ASSERT_LT(i + 10, sent.size()) << "the walk did not get away from its start";
  // A beat already under way when the walk began may land late, once; a beat that went on would
  // come back every few milliseconds.
  size_t beats = 0;
  for (; i < sent.size(); ++i) beats += apartM(start, sent[i]) < 5 ? 1 : 0;
  EXPECT_LE(beats, 1u) << "beats of the saved point during the walk";
}

}  // namespace
}  // namespace morvane::enginetest
