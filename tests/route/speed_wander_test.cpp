#include "route/speed_wander.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "fake_playback.hpp"
#include "route/leg_walker.hpp"

namespace morvane {
namespace {

// Ten hours of a straight route walked with a wandering speed, one step a second: what each step
// covered is the speed of that second.
std::vector<double> stepKmh(double chosenKmh, double variation, uint64_t seed) {
  const double hours = 10;
  auto legs = buildLegs({{0, 0}, {0, deg(hours * chosenKmh * 1000 * 1.6)}});
  EXPECT_TRUE(legs);
  LegWalker walker(*legs, RouteRepeat::once, chosenKmh, variation, seed);
  FakeClock clock;
  RecordingSink sink(clock);
  playThrough(walker, sink, static_cast<size_t>(hours * 3600));
  std::vector<double> kmh;
  for (size_t i = 1; i < sink.sent.size(); ++i) kmh.push_back((eastM(sink.sent[i]) - eastM(sink.sent[i - 1])) * 3.6);
  return kmh;
}

TEST(SpeedVariation, WandersSmoothlyAroundTheChosenSpeedWithinItsBounds) {
  struct Case {
    double chosen, variation, lowest;
  } cases[] = {
      {10, 0.5, 5},  // 5..15 km/h
      {5, 0.5, 3},   // never below walking pace
      {2, 0.3, 2},   // a slower choice is its own floor
      {40, 0.1, 36},
  };
  for (const Case& c : cases) {
    for (uint64_t seed : {1, 2, 3}) {
      SCOPED_TRACE(testing::Message() << c.chosen << " km/h ±" << c.variation << " seed " << seed);
      const std::vector<double> kmh = stepKmh(c.chosen, c.variation, seed);
      ASSERT_EQ(kmh.size(), 36000u);
      // Smooth: a second changes the speed by at most the steepest slope of the noise.
      const double steepest = c.chosen * c.variation * std::numbers::pi / 20;
      EXPECT_NEAR(kmh.front(), c.chosen, steepest);  // sets off at the chosen speed
      const auto [slowest, fastest] = std::ranges::minmax(kmh);
      EXPECT_GE(slowest, c.lowest - 1e-6);
      EXPECT_LE(fastest, c.chosen * (1 + c.variation) + 1e-6);
      // It does wander: most of its range is used over ten hours.
      EXPECT_GT(fastest - slowest, c.chosen * c.variation / 2);
      // Unfloored, the mean is the chosen speed; a floor can only raise it.
      double mean = 0;
      for (double v : kmh) mean += v / static_cast<double>(kmh.size());
      const bool floored = c.lowest > c.chosen * (1 - c.variation) + 1e-9;
      EXPECT_GT(mean, c.chosen * 0.95);
      EXPECT_LT(mean, c.chosen * (floored ? 1.1 : 1.05));
      for (size_t i = 1; i < kmh.size(); ++i) ASSERT_LE(std::abs(kmh[i] - kmh[i - 1]), steepest + 1e-6) << i;
    }
  }
}

TEST(SpeedVariation, TheSeedDecidesTheWandering) {
  SpeedWander a(10, 0.5, 7), b(10, 0.5, 7), c(10, 0.5, 8);
  bool differs = false;
  for (double t = 0; t < 600; t += 1.5) {
    const double va = a.kmhAt(t);
    EXPECT_EQ(va, b.kmhAt(t));
    differs = differs || va != c.kmhAt(t);
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace morvane
