#include "route/timed_walker.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_playback.hpp"
#include "route/geo.hpp"

namespace morvane {
namespace {

using Points = std::vector<std::array<double, 2>>;

TEST(CheckRouteTimes, WantsOneNonDecreasingTimePerPointThatAdvances) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    std::vector<double> times;
    size_t points;
    const char* error;  // nullptr when accepted
  } cases[] = {
      {{0, 5, 5, 9}, 4, nullptr},
      {{100, 100, 101}, 3, nullptr},  // seconds from any origin
      {{0, 5}, 3, "times necesita un tiempo por punto"},
      {{0, 5, 6}, 2, "times necesita un tiempo por punto"},
      {{0, 5, 4}, 3, "los tiempos tienen que ir en orden, sin bajar"},
      {{0, nan, 4}, 3, "los tiempos tienen que ir en orden, sin bajar"},
      {{0, 4, inf}, 3, "los tiempos tienen que ir en orden, sin bajar"},
      {{7, 7, 7}, 3, "los tiempos no avanzan: la ruta no duraría nada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "accepted");
    auto checked = checkRouteTimes(c.times, c.points);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
}

// 10 m east in 10 s, 10 s standing there, 10 m north in 5 s; recorded from second 100 on.
const Points kTrack{{0, 0}, {0, deg(10)}, {0, deg(10)}, {deg(10), deg(10)}};
const std::vector<double> kTimes{100, 110, 120, 125};

struct Expected {
  size_t step;
  double east, north, progress;
};

void expectSteps(const RecordingSink& sink, std::initializer_list<Expected> expected) {
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.step);
    ASSERT_LT(e.step, sink.sent.size());
    EXPECT_NEAR(eastM(sink.sent[e.step]), e.east, 1e-6);
    EXPECT_NEAR(northM(sink.sent[e.step]), e.north, 1e-6);
    EXPECT_NEAR(sink.progressed[e.step], e.progress, 1e-9);
  }
}

TEST(TimedWalker, KeepsTheRecordedPaceAndWaitsWhereTheRecordingStood) {
  struct Case {
    double scale;
    size_t sends;
    std::initializer_list<Expected> steps;
  } cases[] = {
      {1,
       26,
       {{0, 0, 0, 0},
        {5, 5, 0, 0.2},
        {10, 10, 0, 0.4},
        {15, 10, 0, 0.6},
        {20, 10, 0, 0.8},
        {22, 10, 4, 0.88},
        {25, 10, 10, 1}}},
      // twice as fast: 2 s of the recording a tick, and the last point after 12.5 ticks
      {2, 14, {{1, 2, 0, 0.08}, {6, 10, 0, 0.48}, {11, 10, 4, 0.88}, {13, 10, 10, 1}}},
      {0.5, 51, {{9, 4.5, 0, 0.18}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    FakeClock clock;
    RecordingSink sink(clock);
    TimedWalker walker(kTrack, kTimes, RouteRepeat::once, c.scale);
    playMotion(walker, sink, kExact);
    EXPECT_EQ(sink.sent.size(), c.sends);
    expectSteps(sink, c.steps);
    EXPECT_EQ(sink.sent.back().lat, kTrack.back()[0]);
    EXPECT_EQ(sink.sent.back().lon, kTrack.back()[1]);
  }
}

TEST(TimedWalker, ASlowSendAdvancesTheRecordingAtMostTwoSeconds) {
  FakeClock clock;
  RecordingSink sink(clock);
  sink.onSend = [&](size_t i) -> Status {
    if (i == 1) clock.t += 10s;
    return {};
  };
  TimedWalker walker(kTrack, kTimes, RouteRepeat::once, 2);
  playMotion(walker, sink, kExact);
  // e: 0, 2, then 2 + 2 × 2 (capped, scaled), then 2 more a tick
  expectSteps(sink, {{1, 2, 0, 0.08}, {2, 6, 0, 0.24}, {3, 8, 0, 0.32}});
}

// Of several points recorded at one time, the last one holds from that time on.
TEST(TimedWalker, PointsSharingATimeJumpToTheLast) {
  FakeClock clock;
  RecordingSink sink(clock);
  TimedWalker walker({{0, 0}, {0, deg(10)}, {deg(10), deg(10)}, {deg(20), deg(10)}}, {0, 10, 10, 20}, RouteRepeat::once,
                     1);
  playMotion(walker, sink, kExact);
  ASSERT_EQ(sink.sent.size(), 21u);
  expectSteps(sink, {{9, 9, 0, 0.45}, {10, 10, 10, 0.5}, {15, 10, 15, 0.75}});
}

TEST(TimedWalker, BackAndForthPlaysTheRecordingBackwards) {
  FakeClock clock;
  RecordingSink sink(clock);
  TimedWalker walker(kTrack, kTimes, RouteRepeat::backAndForth, 1);
  playThrough(walker, sink, 55);
  // The end at step 25; a tick later the recording runs from its end: 1 s back is 24 s in.
  expectSteps(sink, {{25, 10, 10, 1},
                     {26, 10, 8, 0.04},
                     {28, 10, 4, 0.12},
                     {30, 10, 0, 0.2},  // the stand, now before the eastern stretch
                     {40, 10, 0, 0.6},
                     {45, 5, 0, 0.8},
                     {50, 0, 0, 1},
                     {55, 5, 0, 0.2}});  // forwards again
}

// The closing leg goes at the track's average speed: 20 m in 25 s, so 0.8 m/s.
TEST(TimedWalker, CircuitWalksBackToTheFirstPointAndStartsAgain) {
  FakeClock clock;
  RecordingSink sink(clock);
  TimedWalker walker(kTrack, kTimes, RouteRepeat::circuit, 1);
  playThrough(walker, sink, 50);
  const double closingM = haversineM(deg(10), deg(10), 0, 0), passS = 25 + closingM / 0.8;
  const double f = 10 * 0.8 / closingM;  // 10 s down the closing leg
  expectSteps(sink, {{25, 10, 10, 25 / passS}, {35, 10 * (1 - f), 10 * (1 - f), 35 / passS}});
  ASSERT_EQ(std::floor(passS), 42);
  expectSteps(sink, {{43, 0, 0, 1}, {44, 1, 0, 1 / passS}});

  // Back where it began: nothing to close.
  FakeClock closedClock;
  RecordingSink closed(closedClock);
  TimedWalker ring({{0, 0}, {0, deg(10)}, {0, 0}}, {0, 5, 10}, RouteRepeat::circuit, 1);
  playThrough(ring, closed, 12);
  expectSteps(closed, {{5, 10, 0, 0.5}, {10, 0, 0, 1}, {11, 2, 0, 0.1}});
}

}  // namespace
}  // namespace morvane
