// Route playback through the engine: what it refuses, what the device receives, and that one
// playback at most runs whatever the callers do.

#include <gmock/gmock.h>

#include <filesystem>

#include "base/fs.hpp"
#include "engine/engine.hpp"
#include "engine_test_access.hpp"
#include "movement_fixture.hpp"
#include "route/geo.hpp"

namespace morvane::enginetest {
namespace {

using Route = MovementFixture;

TEST_F(Route, RefusalsAndTheirOrder) {
  Engine& e = start();
  std::vector<RoutePoint> many(50001, RoutePoint{0, 0});
  struct Case {
    std::vector<RoutePoint> points;
    std::string error;
  } cases[] = {
      {{{1, 1}}, "una ruta necesita al menos 2 puntos"},
      {many, "la ruta no puede tener mas de 50000 puntos"},
      // Off the globe: refused before a device is needed.
      {{{95, 0}, {96, 0}}, "lat/lon fuera de rango en points[0]"},
      {{{1, 1}, {2, 2}, {0, -1e308}}, "lat/lon fuera de rango en points[2]"},
      {{{1, 1}, {2, 2}}, "no hay dispositivo conectado"},
  };
  for (const auto& c : cases) {
    auto st = e.PlayRoute(c.points, false, 5);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
  }
}

TEST_F(Route, WalksTheLegsAtTheChosenSpeedToTheLastPoint) {
  SteppingClock clock;
  routeClock = &clock;
  Engine& e = connected();
  auto q = e.Subscribe();
  // 0.4 m, then about 100 m north, then about 50 m east.
  const std::vector<RoutePoint> points{{40.0, -3.0}, {40.0000036, -3.0}, {40.0009036, -3.0}, {40.0009036, -2.99941}};
  ASSERT_TRUE(e.PlayRoute(points, false, 36));  // 10 m/s
  ASSERT_TRUE(waitState(*q, [](const State& s) { return !s.routing; }, 10s));

  const auto sent = hubDevice->locations();
  ASSERT_GE(sent.size(), 3u);
  // The short first leg is dropped: the walk starts at the second point.
  EXPECT_EQ(sent.front().latitude, 40.0000036);
  EXPECT_EQ(sent.back().latitude, 40.0009036);
  EXPECT_EQ(sent.back().longitude, -2.99941);
  // Inside a leg each step covers 10 m: one second at 10 m/s.
  const double step = haversineM(sent[1].latitude, sent[1].longitude, sent[2].latitude, sent[2].longitude);
  EXPECT_NEAR(step, 10, 0.01);
  const State s = e.Snapshot();
  EXPECT_EQ(s.routeProgress, 1);
  EXPECT_EQ(s.location, (std::array<double, 2>{40.0009036, -2.99941}));
  // The phone stays where the walk ended: the last point is the saved one, on disk too.
  ASSERT_TRUE(e.desired());
  EXPECT_EQ(e.desired()->lat, 40.0009036);
  EXPECT_EQ(e.desired()->lon, -2.99941);
  EXPECT_EQ(readFile(e.desiredPath()).value_or(""), R"({"lat":40.0009036,"lon":-2.99941})");

  // The next route's bar starts empty, not where the finished one left it.
  auto next = e.Subscribe();
  ASSERT_TRUE(e.PlayRoute(points, false, 36));
  auto first = waitState(*next, [](const State& s) { return s.routing; }, 5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->routeProgress, 0);
  ASSERT_TRUE(waitState(*next, [](const State& s) { return !s.routing; }, 10s));  // done with the clock
}

TEST_F(Route, TheHeartbeatKeepsQuietWhileARoutePlays) {
  timing.route.tick = 5ms;
  timing.heartbeatPeriod = 5ms;
  Engine& e = connected();
  EngineTestAccess::setDesired(e, latLon{50, 50});
  std::stop_source stop;
  std::thread supervisor([&e, token = stop.get_token()] { e.RunSupervisor(token); });
  ASSERT_TRUE(hubDevice->waitForLocations(3, 5s));  // beating the saved point

  // About a second of walking over three legs near 0,0, while the saved point is far away.
  auto q = e.Subscribe();
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {0.0001, 0}, {0.0001, 0.0001}, {0.0002, 0.0001}}, false, 120));
  const bool ended = waitState(*q, [](const State& s) { return !s.routing; }, 10s).has_value();
  stop.request_stop();
  supervisor.join();
  ASSERT_TRUE(ended);

  const auto sent = hubDevice->locations();
  size_t i = 0;
  while (i < sent.size() && sent[i].latitude >= 1) ++i;
  ASSERT_LT(i + 10, sent.size()) << "the route's steps reached the device";
  // From the route's first step on, only its own points: after it, the beats keep its last one.
  for (; i < sent.size(); ++i) ASSERT_LT(sent[i].latitude, 1) << "a beat of the saved point during the route, #" << i;
}

// A crash mid-route leaves the phone where the walk was at most a save period ago, not where it
// was before the route.
TEST_F(Route, ThePointReachedIsSavedEveryPeriodWhileWalking) {
  SteppingClock clock;
  routeClock = &clock;
  timing.routeSavePeriod = 10s;
  Engine& e = connected();
  ASSERT_TRUE(e.SetLocation(false, 40, -3));
  ASSERT_TRUE(e.PlayRoute({{41, -3}, {41.1, -3}}, false, 36));  // 10 m per tick, 11 km
  auto savedLat = [&] {
    Engine reread(dir.path());
    reread.LoadDesired();
    return reread.desired() ? reread.desired()->lat : 0;
  };

  // Steps at 0, 1, … 25 s: saved at 0, 10 and 20 s, what the device was sent then.
  struct Case {
    int waits;
    size_t savedStep;
  } cases[] = {{0, 0}, {9, 0}, {1, 10}, {15, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.savedStep);
    ASSERT_TRUE(clock.allow(c.waits, 5s));
    const auto sent = hubDevice->locations();
    ASSERT_GT(sent.size(), c.savedStep + 1);  // the point before the route, then the steps
    EXPECT_EQ(savedLat(), sent[c.savedStep + 1].latitude);
    EXPECT_EQ(e.desired()->lat, sent[c.savedStep + 1].latitude);
  }
  e.StopRoute();
  EXPECT_EQ(savedLat(), hubDevice->locations().back().latitude);
}

// A step stuck on the device outlives the stop that the user's disconnection made: when it
// comes back it must not bring back the saved point the user just dropped.
TEST_F(Route, AStepThatLandsAfterADisconnectionSavesNothing) {
  timing.route.tick = 5ms;
  timing.routeSavePeriod = 0ms;  // every step saves
  timing.routeStopWait = 20ms;   // the disconnection does not wait for the stuck step
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));
  ASSERT_TRUE(hubDevice->waitForLocations(2, 5s));
  setHubFault(devsim::HubFault::Hang);
  setBeforeOpen([&] { hubDevice->setHubBehaviour({}); });  // its retry finds a sound device
  const size_t stuck = hubDevice->locations().size() + 1;
  ASSERT_TRUE(hubDevice->waitForLocations(stuck, 5s));

  e.Disconnect();
  ASSERT_TRUE(EngineTestAccess::waitPlaybackEnded(e, 10s));
  EXPECT_FALSE(e.desired());
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));
  EXPECT_LE(hubDevice->locations().size(), stuck);
}

TEST_F(Route, AStoppedRouteLeavesItsLastPointSaved) {
  timing.route.tick = 5ms;
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));
  ASSERT_TRUE(hubDevice->waitForLocations(3, 5s));
  e.StopRoute();
  const auto last = hubDevice->locations().back();
  ASSERT_TRUE(e.desired());
  EXPECT_EQ(e.desired()->lat, last.latitude);
  EXPECT_EQ(e.desired()->lon, last.longitude);
  EXPECT_TRUE(std::filesystem::exists(e.desiredPath()));
}

TEST_F(Route, AReplacedRouteNeitherSendsNorPublishesAnyMore) {
  timing.route.tick = 5ms;
  timing.routeStopWait = 20ms;  // the replacement does not wait for the stuck step
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));  // route A, near 0,0
  ASSERT_TRUE(hubDevice->waitForLocations(2, 5s));
  // A's next step gets stuck; the rebuilt session answers again, so a late retry would land.
  setHubFault(devsim::HubFault::Hang);
  setBeforeOpen([&] { hubDevice->setHubBehaviour({}); });
  const size_t stuck = hubDevice->locations().size() + 1;
  ASSERT_TRUE(hubDevice->waitForLocations(stuck, 5s));

  auto q = e.Subscribe();
  ASSERT_TRUE(e.PlayRoute({{10, 10}, {11, 11}}, true, 5));  // route B, near 10,10
  // Both stuck steps outlive the call limit and are retried on a rebuilt session; B goes on.
  const size_t bFirst = hubDevice->locations().size();
  ASSERT_TRUE(hubDevice->waitForLocations(bFirst + 20, 10s));
  std::vector<State> during = drain(*q);
  e.StopRoute();

  const auto sent = hubDevice->locations();
  size_t firstB = sent.size();
  for (size_t i = bFirst; i < sent.size(); ++i)
    if (sent[i].latitude >= 5) {
      firstB = i;
      break;
    }
  for (size_t i = firstB; i < sent.size(); ++i) ASSERT_GE(sent[i].latitude, 5) << "a point of route A after B began, #" << i;
  bool bShown = false;
  for (const State& s : during) {
    EXPECT_TRUE(s.routing);
    if (!s.location) continue;
    if ((*s.location)[0] >= 5) bShown = true;
    if (bShown) {
      EXPECT_GE((*s.location)[0], 5) << "route A published after B";
    }
  }
  EXPECT_TRUE(bShown);
}

TEST_F(Route, UserPointStopsTheRouteBeforeItIsSent) {
  timing.route.tick = 5ms;
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));
  ASSERT_TRUE(hubDevice->waitForLocations(3, 5s));
  ASSERT_TRUE(e.SetLocation(false, 40.4168, -3.7038));
  EXPECT_FALSE(e.Snapshot().routing);
  const auto sent = hubDevice->locations();
  EXPECT_EQ(sent.back().latitude, 40.4168);  // nothing of the route after the user's point
  EXPECT_EQ(e.desired()->lat, 40.4168);

  // Refused for being too short: the running route is stopped all the same.
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5));
  auto st = e.PlayRoute({{5, 5}, {5, 5}}, false, 5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "los puntos estan demasiado juntos");
  EXPECT_FALSE(e.Snapshot().routing);
}

TEST_F(Route, SimultaneousStartsLeaveOnePlaybackRunning) {
  timing.route.tick = 5ms;
  Engine& e = connected();
  for (int round = 0; round < 10; ++round) {
    std::thread a([&] { EXPECT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, true, 5)); });
    std::thread b([&] { EXPECT_TRUE(e.PlayRoute({{10, 10}, {11, 11}}, true, 5)); });
    a.join();
    b.join();
    e.StopRoute();
    // A second playback left unregistered would go on sending after the stop.
    const size_t after = hubDevice->locations().size();
    std::this_thread::sleep_for(10 * timing.route.tick);
    ASSERT_EQ(hubDevice->locations().size(), after) << "round " << round;
    EXPECT_FALSE(e.Snapshot().routing);
  }
}

}  // namespace
}  // namespace morvane::enginetest
