#include "route/legs.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "metres_per_degree.hpp"
#include "route/geo.hpp"

namespace morvane {
namespace {

using Points = std::vector<std::array<double, 2>>;

Points pointsAlongEquator(size_t n) {
  Points p(n);
  for (size_t i = 0; i < n; ++i) p[i] = {0, static_cast<double>(i) * 0.001};
  return p;
}

TEST(CheckRoutePoints, AcceptsTwoToFiftyThousand) {
  struct Case {
    size_t count;
    const char* error;  // nullptr when accepted
  } cases[] = {
      {0, "una ruta necesita al menos 2 puntos"},
      {1, "una ruta necesita al menos 2 puntos"},
      {2, nullptr},
      {50000, nullptr},
      {50001, "la ruta no puede tener mas de 50000 puntos"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    auto checked = checkRoutePoints(pointsAlongEquator(c.count));
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
}

// Each point must be a place on the globe, bounds included; the first one that is not is named by
// its index, the one a sender sees in its own list.
TEST(CheckRoutePoints, RefusesTheFirstPointOffTheGlobe) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    Points points;
    const char* error;  // nullptr when accepted
  } cases[] = {
      {{{90, 180}, {-90, -180}}, nullptr},
      {{{0, 0}, {90.0000001, 0}}, "lat/lon fuera de rango en points[1]"},
      {{{-90.5, 0}, {0, 0}}, "lat/lon fuera de rango en points[0]"},
      {{{0, 0}, {0, 1}, {0, 180.5}, {95, 0}}, "lat/lon fuera de rango en points[2]"},
      {{{0, -181}, {0, 0}}, "lat/lon fuera de rango en points[0]"},
      {{{0, 1e308}, {0, -1e308}}, "lat/lon fuera de rango en points[0]"},
      {{{0, 0}, {nan, 0}}, "lat/lon fuera de rango en points[1]"},
      {{{0, 0}, {0, nan}}, "lat/lon fuera de rango en points[1]"},
      {{{inf, 0}, {0, 0}}, "lat/lon fuera de rango en points[0]"},
      {{{0, 0}, {0, -inf}}, "lat/lon fuera de rango en points[1]"},
      {{{95, 0}}, "una ruta necesita al menos 2 puntos"},  // the count is checked first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error ? c.error : "accepted");
    auto checked = checkRoutePoints(c.points);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text(), c.error);
    } else {
      EXPECT_TRUE(checked);
    }
  }
}

TEST(BuildLegs, DropsPairsCloserThanHalfAMetre) {
  const double d04 = 0.4 / kMetresPerDegree, d100 = 100 / kMetresPerDegree;
  auto built = buildLegs({{0, 10}, {0, 10 + d04}, {0, 10 + d04 + d100}});
  ASSERT_TRUE(built);
  ASSERT_EQ(built->legs.size(), 1u);
  const leg& l = built->legs[0];
  EXPECT_EQ(l.aLat, 0);
  EXPECT_EQ(l.aLon, 10 + d04);  // the walk starts at the second point
  EXPECT_EQ(l.bLon, 10 + d04 + d100);
  EXPECT_NEAR(l.meters, 100, 1e-6);
  EXPECT_EQ(built->totalM, l.meters);
}

TEST(BuildLegs, ClosedAddsALegBackToTheFirstPointUnlessItIsThere) {
  const double d100 = 100 / kMetresPerDegree, d04 = 0.4 / kMetresPerDegree;
  struct Case {
    Points points;
    size_t legs;
  } cases[] = {
      {{{0, 0}, {0, d100}, {d100, d100}}, 3},
      {{{0, 0}, {0, d100}, {d100, d100}, {0, d04}}, 3},  // already back within half a metre
  };
  for (const Case& c : cases) {
    auto built = buildLegs(c.points, /*closed=*/true);
    ASSERT_TRUE(built);
    ASSERT_EQ(built->legs.size(), c.legs);
    const leg& last = built->legs.back();
    EXPECT_EQ(last.aLat, c.points[c.legs - 1][0]);
    EXPECT_EQ(last.bLat, c.points[c.legs % c.points.size()][0]);
    EXPECT_EQ(last.bLon, c.points[c.legs % c.points.size()][1]);
  }
  auto open = buildLegs(cases[0].points);
  ASSERT_TRUE(open);
  EXPECT_NEAR(buildLegs(cases[0].points, true)->totalM - open->totalM, haversineM(d100, d100, 0, 0), 1e-6);
}

TEST(BuildLegs, RefusesARouteWithNoLegLeft) {
  for (const Points& points : {Points{{40.4, -3.7}, {40.4, -3.7}}, Points{{0, 0}, {0, 1e-6}, {0, 2e-6}}}) {
    auto built = buildLegs(points);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), "los puntos estan demasiado juntos");
  }
}

TEST(PointOnLeg, InterpolatesStraightAndEndsExactlyAtTheEndPoint) {
  // Ends chosen so that a + (b - a) * 1 rounds away from b.
  const leg l{47.479431, 60.437719, -44.087575, -12.101928, 1000};
  EXPECT_EQ(pointOnLeg(l, 0), std::pair(l.aLat, l.aLon));
  auto [lat, lon] = pointOnLeg(l, 0.5);
  EXPECT_NEAR(lat, (l.aLat + l.bLat) / 2, 1e-12);
  EXPECT_NEAR(lon, (l.aLon + l.bLon) / 2, 1e-12);
  EXPECT_EQ(pointOnLeg(l, 1), std::pair(l.bLat, l.bLon));
}

// A leg from 179 to -179 is 222 km long; walking it through longitude 0 would sweep the whole
// globe at hundreds of times the chosen speed.
TEST(PointOnLeg, CrossesTheAntimeridianTheShortWay) {
  auto built = buildLegs({{0, 179}, {0, -179}});
  ASSERT_TRUE(built);
  const leg& l = built->legs[0];
  EXPECT_NEAR(l.meters, 2 * kMetresPerDegree, 1e-6);
  struct Case {
    double f, lon;
  } cases[] = {{0, 179}, {0.25, 179.5}, {0.5, 180}, {0.75, -179.5}, {1, -179}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f);
    auto [lat, lon] = pointOnLeg(l, c.f);
    EXPECT_EQ(lat, 0);
    EXPECT_NEAR(std::remainder(lon - c.lon, 360.0), 0, 1e-9);
    EXPECT_LE(std::abs(lon), 180);
  }
  // Each step along the leg covers its share of the short distance.
  auto [lat1, lon1] = pointOnLeg(l, 0.3);
  auto [lat2, lon2] = pointOnLeg(l, 0.4);
  EXPECT_NEAR(haversineM(lat1, lon1, lat2, lon2), 0.1 * l.meters, 1e-3);
}

}  // namespace
}  // namespace morvane
