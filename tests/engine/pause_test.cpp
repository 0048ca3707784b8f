// Pausing a route through the engine: it holds still, keeps its point on the phone and on disk,
// resumes from there, and never stands in the way of a stop.

#include "base/fs.hpp"
#include "engine_test_access.hpp"
#include "movement_fixture.hpp"
#include "testkit/log_capture.hpp"

namespace morvane::enginetest {
namespace {

using Pause = MovementFixture;

TEST_F(Pause, OnlyARouteThatPlaysCanBePausedOrResumed) {
  steppingClock();
  Engine& e = connected();
  for (auto op : {&Engine::PauseRoute, &Engine::ResumeRoute}) {
    auto st = (e.*op)();
    ASSERT_FALSE(st);
    EXPECT_TRUE(isError(st.error(), kErrNoRoute));
    EXPECT_EQ(st.error().text(), "no hay ninguna ruta en marcha");
  }
  ASSERT_TRUE(e.SetLocation(false, 40, -3));
  ASSERT_TRUE(e.Walk(0, 5));
  EXPECT_FALSE(e.PauseRoute());  // a walk is no route
  ASSERT_TRUE(e.PlayRoute({{41, -3}, {41.1, -3}}, false, 36));
  EXPECT_TRUE(e.ResumeRoute());  // running: nothing to do
  EXPECT_TRUE(e.PauseRoute());
  EXPECT_TRUE(e.PauseRoute());  // paused already
  EXPECT_TRUE(e.Snapshot().paused);
}

// The time paused is no walking time: the route goes on from the paused point at its speed.
TEST_F(Pause, HoldsStillAndResumesWithoutAJump) {
  SteppingClock& clock = steppingClock();
  Engine& e = connected();
  ASSERT_TRUE(e.PlayRoute({{41, -3}, {41.1, -3}}, false, 36));  // north, 10 m a second
  ASSERT_TRUE(clock.allow(3, 15s));
  ASSERT_TRUE(e.PauseRoute());
  const auto pausedAt = hubDevice->locations().back();
  State s = e.Snapshot();
  EXPECT_TRUE(s.paused);
  EXPECT_TRUE(s.routing);
  ASSERT_TRUE(e.desired());
  EXPECT_EQ(e.desired()->lat, pausedAt.latitude);
  Engine reread(dir.path());
  reread.LoadDesired();
  ASSERT_TRUE(reread.desired());
  EXPECT_EQ(reread.desired()->lat, pausedAt.latitude);

  clock.release(1);  // the tick ends, and the next step waits for the resume
  clock.skip(1h);
  ASSERT_TRUE(e.ResumeRoute());
  EXPECT_FALSE(e.Snapshot().paused);
  ASSERT_TRUE(clock.allow(0, 15s));
  ASSERT_TRUE(clock.allow(1, 15s));
  const auto sent = hubDevice->locations();
  ASSERT_EQ(sent.size(), 6u);
  // Nothing while paused; then the paused point, and a tick's walk from it.
  EXPECT_EQ(sent[4].latitude, pausedAt.latitude);
  EXPECT_NEAR(apartM(sent[4], sent[5]), 10, 1e-6);
  EXPECT_GT(sent[5].latitude, sent[4].latitude);
}

TEST_F(Pause, TheHeartbeatKeepsThePausedPointOnThePhone) {
  timing.route.tick = 5ms;
  timing.heartbeatPeriod = 5ms;
  Engine& e = connected();
  std::stop_source stop;
  std::thread supervisor([&e, token = stop.get_token()] { e.RunSupervisor(token); });
  ASSERT_TRUE(e.PlayRoute({{0, 0}, {0.1, 0}}, false, 1000));
  ASSERT_TRUE(hubDevice->waitForLocations(10, 15s));
  ASSERT_TRUE(e.PauseRoute());
  // The saved point, not the phone's last: a beat may already have come before this line.
  const auto saved = e.desired();
  ASSERT_TRUE(saved);
  const size_t before = hubDevice->locations().size();
  const bool beaten = hubDevice->waitForLocations(before + 5, 15s);
  const auto sent = hubDevice->locations();
  stop.request_stop();
  supervisor.join();
  ASSERT_TRUE(beaten);
  // Beats stray by up to 1.5 m on each axis; a step of the route would be further on.
  for (size_t i = before; i < sent.size(); ++i)
    EXPECT_LT(haversineM(saved->lat, saved->lon, sent[i].latitude, sent[i].longitude), 2.2) << i;
  EXPECT_TRUE(e.Snapshot().paused);
}

// The task waits at the pause for a resume that will not come: every way of ending the route
// must end it at once, not at the stop wait (which would log a warning).
TEST_F(Pause, EndsAtOnceWhileHeldStill) {
  steppingClock(/*held=*/false);  // a paused route reaches its pause at once
  timing.routeStopWait = 15s;
  Engine& e = start();
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"stop", [&] { e.StopRoute(); }},
      {"another route",
       [&] {
         EXPECT_TRUE(e.PlayRoute({{5, 5}, {6, 6}}, false, 5));
       }},
      {"a walk", [&] { EXPECT_TRUE(e.Walk(0, 5)); }},
      {"a point", [&] { EXPECT_TRUE(e.SetLocation(false, 1, 1)); }},
      {"a clear", [&] { EXPECT_TRUE(e.ClearLocation()); }},
      {"a disconnection", [&] { e.Disconnect(); }},
  };
  LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(e.Connect(false));
    ASSERT_TRUE(e.SetLocation(false, 40, -3));  // where a walk starts
    ASSERT_TRUE(e.PlayRoute({{0, 0}, {1, 1}}, false, 5));
    ASSERT_TRUE(e.PauseRoute());
    c.end();
    EXPECT_FALSE(e.Snapshot().paused);
    EXPECT_EQ(logs.count("la ruta no termino a tiempo"), 0);
    e.StopRoute();
    e.StopWalk();
  }
}

}  // namespace
}  // namespace morvane::enginetest
