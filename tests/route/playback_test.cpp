#include "route/playback.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>

#include "base/log.hpp"
#include "fake_playback.hpp"
#include "route/geo.hpp"
#include "route/leg_walker.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr double kWalkMps = 5 / 3.6;

Legs route(const std::vector<std::array<double, 2>>& points) {
  auto built = buildLegs(points);
  EXPECT_TRUE(built);
  return built ? *built : Legs{};
}

void play(RecordingSink& sink, const Legs& r, double speedKmh, bool loop = false, std::stop_token stop = {},
          const RouteTiming& timing = kExact) {
  LegWalker walker(r, loop ? RouteRepeat::backAndForth : RouteRepeat::once, speedKmh);
  playMotion(walker, sink, timing, stop);
}

TEST(LegPlayback, AdvancesSpeedTimesElapsedEachTickAndEndsOnTheEndPoint) {
  struct Case {
    double speedKmh, metresPerTick;
  } cases[] = {{5, kWalkMps}, {18, 5}, {0, 0.1 / 3.6}, {-3, 0.1 / 3.6}};
  const double lengthM = 12;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speedKmh);
    FakeClock clock;
    RecordingSink sink(clock);
    play(sink, route({{0, 0}, {0, deg(lengthM)}}), c.speedKmh);

    const size_t ticks = static_cast<size_t>(lengthM / c.metresPerTick);
    ASSERT_EQ(sink.sent.size(), ticks + 2);
    ASSERT_EQ(sink.progressed.size(), sink.sent.size());
    for (size_t k = 0; k <= ticks; ++k) {
      EXPECT_NEAR(eastM(sink.sent[k]), k * c.metresPerTick, 1e-6);
      EXPECT_EQ(sink.sent[k].lat, 0);
      EXPECT_EQ(sink.sent[k].at, SteadyTime{} + k * 1s);
      EXPECT_NEAR(sink.progressed[k], k * c.metresPerTick / lengthM, 1e-9);
    }
    EXPECT_EQ(sink.sent.back().lon, deg(lengthM));
    EXPECT_EQ(sink.sent.back().at, SteadyTime{} + (ticks + 1) * 1s);
    EXPECT_EQ(sink.progressed.back(), 1);
  }
}

TEST(LegPlayback, SendsTheNextLegsStartRightAfterAVertex) {
  const double a = deg(3);
  FakeClock clock;
  RecordingSink sink(clock);
  play(sink, route({{0, 0}, {0, a}, {a, a}}), 5);

  // 0, 1.39, 2.78, vertex | vertex, 1.39 north, 2.78 north, end
  ASSERT_EQ(sink.sent.size(), 8u);
  for (size_t i : {3, 4}) {
    EXPECT_EQ(sink.sent[i].lat, 0);
    EXPECT_EQ(sink.sent[i].lon, a);
    EXPECT_NEAR(sink.progressed[i], 0.5, 1e-9);
  }
  EXPECT_EQ(sink.sent[4].at, sink.sent[3].at);
  EXPECT_EQ(sink.sent[5].at, sink.sent[4].at + 1s);
  EXPECT_NEAR(sink.sent[5].lat * kMetresPerDegree, kWalkMps, 1e-6);
  EXPECT_EQ(sink.sent[5].lon, a);
  EXPECT_EQ(sink.sent.back().lat, a);
  EXPECT_EQ(sink.sent.back().lon, a);
  EXPECT_EQ(sink.progressed.back(), 1);
}

TEST(LegPlayback, ASlowSendCountsButAtMostTwoSecondsWorth) {
  struct Case {
    Millis sendTakes;
    double nextAdvanceM;
  } cases[] = {{500ms, 1.5 * kWalkMps}, {10s, 2 * kWalkMps}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sendTakes.count());
    FakeClock clock;
    RecordingSink sink(clock);
    sink.onSend = [&](size_t i) -> Status {
      if (i == 1) clock.t += c.sendTakes;
      return {};
    };
    play(sink, route({{0, 0}, {0, deg(100)}}), 5);
    ASSERT_GT(sink.sent.size(), 4u);
    EXPECT_NEAR(eastM(sink.sent[1]), kWalkMps, 1e-6);
    EXPECT_NEAR(eastM(sink.sent[2]) - eastM(sink.sent[1]), c.nextAdvanceM, 1e-6);
    EXPECT_NEAR(eastM(sink.sent[3]) - eastM(sink.sent[2]), kWalkMps, 1e-6);
  }
}

TEST(LegPlayback, LoopWalksBackAndRestartsProgressEachPass) {
  const double b = deg(3);
  FakeClock clock;
  RecordingSink sink(clock);
  std::stop_source stop;
  sink.onSend = [&](size_t i) -> Status {
    if (i == 9) stop.request_stop();
    return {};
  };
  play(sink, route({{0, 0}, {0, b}}), 5, true, stop.get_token());

  // forwards: 0, 1.39, 2.78, 3 | backwards: 3, 1.61, 0.22, 0 | forwards again: 0, 1.39
  ASSERT_EQ(sink.sent.size(), 10u);
  const double expectedM[] = {0, kWalkMps, 2 * kWalkMps, 3, 3, 3 - kWalkMps, 3 - 2 * kWalkMps, 0, 0, kWalkMps};
  const double expectedProgress[] = {0, kWalkMps / 3, 2 * kWalkMps / 3, 1, 0, kWalkMps / 3, 2 * kWalkMps / 3, 1,
                                     0, kWalkMps / 3};
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(eastM(sink.sent[i]), expectedM[i], 1e-6);
    EXPECT_NEAR(sink.progressed[i], expectedProgress[i], 1e-9);
  }
  EXPECT_EQ(sink.sent[3].lon, b);
  EXPECT_EQ(sink.sent[7].lon, 0);
}

TEST(LegPlayback, CircuitClosesTheLoopAndGoesOnForwards) {
  const double a = deg(3);
  auto legs = buildLegs({{0, 0}, {0, a}, {a, a}}, /*closed=*/true);
  ASSERT_TRUE(legs);
  FakeClock clock;
  RecordingSink sink(clock);
  LegWalker walker(*legs, RouteRepeat::circuit, 5);
  playThrough(walker, sink, 14);

  // east 0, 1.39, 2.78, 3 | north 0, 1.39, 2.78, 3 | diagonal back 0, 1.39, 2.78, 4.17, 4.24 | east 0, 1.39
  ASSERT_EQ(sink.sent.size(), 15u);
  const double closingM = legs->totalM - 6;
  for (size_t i : {9, 10, 11}) {
    SCOPED_TRACE(i);
    const double back = static_cast<double>(i - 8) * kWalkMps;
    EXPECT_NEAR(haversineM(a, a, sink.sent[i].lat, sink.sent[i].lon), back, 1e-6);
    EXPECT_NEAR(sink.sent[i].lat, sink.sent[i].lon, 1e-12);
    EXPECT_NEAR(sink.progressed[i], (6 + back) / legs->totalM, 1e-9);
  }
  EXPECT_NEAR(closingM, 3 * std::sqrt(2), 1e-3);
  for (size_t i : {12, 13}) {
    EXPECT_EQ(sink.sent[i].lat, 0);
    EXPECT_EQ(sink.sent[i].lon, 0);
  }
  EXPECT_EQ(sink.progressed[12], 1);
  EXPECT_EQ(sink.progressed[13], 0);
  EXPECT_EQ(sink.sent[14].lat, 0);
  EXPECT_NEAR(eastM(sink.sent[14]), kWalkMps, 1e-6);
}

TEST(LegPlayback, AFailedSendEndsPlaybackWithAWarning) {
  std::vector<std::string> lines;
  log::setSink([&](std::string_view line) { lines.emplace_back(line); });
  FakeClock clock;
  RecordingSink sink(clock);
  sink.onSend = [](size_t i) -> Status {
    if (i == 2) return fail("no hay dispositivo conectado");
    return {};
  };
  play(sink, route({{0, 0}, {0, deg(100)}}), 5, true);
  log::setSink({});

  EXPECT_EQ(sink.sent.size(), 3u);
  EXPECT_EQ(sink.progressed.size(), 2u);  // no progress for a position the device never got
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=WARN msg=\"ruta interrumpida\" err=\"no hay dispositivo conectado\""),
            std::string::npos)
      << lines[0];
}

TEST(LegPlayback, JitterDisplacesEachPositionWithinItsRadius) {
  const Legs r = route({{0, 0}, {0, deg(30)}, {deg(-20), deg(30)}});
  FakeClock exactClock, jitterClock;
  RecordingSink exact(exactClock), jittered(jitterClock);
  play(exact, r, 5);
  play(jittered, r, 5, false, {}, RouteTiming{1000ms, 2000ms, 1.5, {}});

  ASSERT_EQ(jittered.sent.size(), exact.sent.size());
  size_t moved = 0;
  for (size_t i = 0; i < exact.sent.size(); ++i) {
    const double dLat = jittered.sent[i].lat - exact.sent[i].lat, dLon = jittered.sent[i].lon - exact.sent[i].lon;
    EXPECT_LE(std::abs(dLat), 1.35e-5 * (1 + 1e-6));
    EXPECT_LE(std::abs(dLon), 1.35e-5 * (1 + 1e-6));
    if (dLat != 0 && dLon != 0) ++moved;
  }
  EXPECT_EQ(moved, exact.sent.size());
}

// The real clock's wait ends as soon as a stop is requested, however long the tick.
TEST(LegPlayback, StopEndsAWaitingPlaybackPromptly) {
  struct OneSendSignal : RouteSink {
    std::promise<void> firstSend;
    int sends = 0;
    Status send(double, double) override {
      if (++sends == 1) firstSend.set_value();
      return {};
    }
    void progress(double) override {}
  } sink;
  auto sent = sink.firstSend.get_future();
  std::stop_source stop;
  const Legs r = route({{0, 0}, {0, 1}});
  auto playing = std::async(std::launch::async, [&] {
    LegWalker walker(r, RouteRepeat::backAndForth, 5);
    PauseGate gate;
    runMotion(stop.get_token(), walker, sink, realRouteClock(), RouteTiming{1h, 2000ms, 0, {}}, gate);
  });
  ASSERT_EQ(sent.wait_for(10s), std::future_status::ready);
  stop.request_stop();
  ASSERT_EQ(playing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(sink.sends, 1);
}

TEST(RealRouteClock, SleepsUnlessStopped) {
  std::stop_source stop;
  RouteClock& clock = realRouteClock();
  const SteadyTime before = clock.now();
  EXPECT_TRUE(clock.sleepFor(2ms, stop.get_token()));
  EXPECT_GE(clock.now() - before, 2ms);
  stop.request_stop();
  EXPECT_FALSE(clock.sleepFor(1h, stop.get_token()));
}

}  // namespace
}  // namespace morvane
