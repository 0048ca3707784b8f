#include "route/geo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "metres_per_degree.hpp"

namespace morvane {
namespace {

constexpr double kHalfCircumference = 20015086.796020572;

TEST(Haversine, KnownDistances) {
  struct Case {
    const char* name;
    double lat1, lon1, lat2, lon2, metres;
  } cases[] = {
      {"same point", 40.4, -3.7, 40.4, -3.7, 0},
      {"one degree along the equator", 0, 0, 0, 1, kMetresPerDegree},
      {"one degree along a meridian", 10, 20, 11, 20, kMetresPerDegree},
      {"across the 180th meridian, the short way", 0, 179, 0, -179, 2 * kMetresPerDegree},
      {"pole to pole", 90, 0, -90, 0, kHalfCircumference},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(haversineM(c.lat1, c.lon1, c.lat2, c.lon2), c.metres, 1e-6);
    EXPECT_NEAR(haversineM(c.lat2, c.lon2, c.lat1, c.lon1), c.metres, 1e-6);
  }
}

TEST(Jitter, ZeroRadiusReturnsTheInput) {
  for (auto [lat, lon] : {std::pair{0.0, 0.0}, {40.416775, -3.70379}, {90.0, 180.0}, {-89.9999, -179.5}}) {
    EXPECT_EQ(jitter(lat, lon, 0), std::pair(lat, lon));
  }
}

// Many draws stay inside the square and also reach out towards its edges on both axes.
TEST(Jitter, SpreadsUpToTheRadiusOnEachAxis) {
  struct Case {
    double lat, lon, radius, latBound, lonBound;
  } cases[] = {
      {0, 10, 1.5, 1.35e-5, 1.35e-5},
      {60, 10, 1.5, 1.35e-5, 2.7e-5},        // 1/cos 60° doubles the longitude span
      {89.9999, 10, 1.5, 1.35e-5, 1.35e-3},  // widening capped at a hundredfold
      {-89.9999, -10, 1.5, 1.35e-5, 1.35e-3},
  };
  constexpr int kDraws = 20000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lat);
    double maxLat = 0, maxLon = 0, minSignedLat = 0, maxSignedLat = 0;
    for (int i = 0; i < kDraws; ++i) {
      auto [lat, lon] = jitter(c.lat, c.lon, c.radius);
      const double dLat = lat - c.lat, dLon = lon - c.lon;
      ASSERT_LE(std::abs(dLat), c.latBound * (1 + 1e-9));
      ASSERT_LE(std::abs(dLon), c.lonBound * (1 + 1e-9));
      maxLat = std::max(maxLat, std::abs(dLat));
      maxLon = std::max(maxLon, std::abs(dLon));
      minSignedLat = std::min(minSignedLat, dLat);
      maxSignedLat = std::max(maxSignedLat, dLat);
    }
    EXPECT_GT(maxLat, 0.95 * c.latBound);
    EXPECT_GT(maxLon, 0.95 * c.lonBound);
    EXPECT_LT(minSignedLat, 0);
    EXPECT_GT(maxSignedLat, 0);
  }
}

// Beats at a pole or on the 180th meridian send displaced copies of the point: they must still be
// places the phone can be.
TEST(Jitter, KeepsAPointOnTheEdgeOfTheGlobeOnIt) {
  for (auto [lat, lon] : {std::pair{90.0, 180.0}, {-90.0, -180.0}, {89.99999, 179.99999}, {0.0, -180.0}}) {
    SCOPED_TRACE(lat);
    for (int i = 0; i < 2000; ++i) {
      auto [jLat, jLon] = jitter(lat, lon, 1.5);
      ASSERT_TRUE(validLatLon(jLat, jLon)) << jLat << "," << jLon;
      ASSERT_LE(haversineM(lat, lon, jLat, jLon), 200);  // displaced, not sent round the world
    }
  }
}

// The heartbeat and route playback draw at the same time; the sanitizer build checks the sharing.
TEST(Jitter, DrawsFromSeveralThreadsAtOnce) {
  auto draw = [] {
    for (int i = 0; i < 1000; ++i) {
      auto [lat, lon] = jitter(0, 0, 1.5);
      ASSERT_LE(std::abs(lat), 1.35e-5);
      ASSERT_LE(std::abs(lon), 1.35e-5);
    }
  };
  std::jthread a(draw), b(draw);
}

}  // namespace
}  // namespace morvane
