#include "route/walk.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_playback.hpp"
#include "route/geo.hpp"

namespace morvane {
namespace {

TEST(NormalHeading, BringsAnyFiniteHeadingIntoOneTurn) {
  struct Case {
    double in, out;
  } cases[] = {{0, 0}, {-90, 270}, {720, 0}, {359.5, 359.5}, {1080.25, 0.25}, {-450, 270}, {-1e-17, 0}, {-0.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const double h = normalHeading(c.in);
    EXPECT_NEAR(h, c.out, 1e-9);
    EXPECT_GE(h, 0);
    EXPECT_LT(h, 360);
    EXPECT_FALSE(std::signbit(h));
  }
}

TEST(DestinationPoint, StepsAlongTheHeadingOnTheSphere) {
  const double km = deg(1000);
  struct Case {
    const char* name;
    double lat, lon, heading, metres, wantLat, wantLon;
  } cases[] = {
      {"north", 0, 0, 0, 1000, km, 0},
      {"east along the equator", 0, 0, 90, 1000, 0, km},
      {"south", 10, 20, 180, 1000, 10 - km, 20},
      {"west", 0, 5, 270, 1000, 0, 5 - km},
      {"nowhere", 40, -3, 123, 0, 40, -3},
      {"east over the 180th meridian", 0, 180 - km / 2, 90, 1000, 0, -180 + km / 2},
      {"west over the 180th meridian", 0, -180 + km / 4, 270, 1000, 0, 180 - 3 * km / 4},
      {"north over the pole stops at it", 90 - km / 2, 30, 0, 1000, 90, 30},
      {"south over the pole stops at it", -90 + km / 2, 30, 180, 1000, -90, 30},
      {"away from the pole", 90, 30, 180, 1000, 90 - km, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [lat, lon] = destinationPoint(c.lat, c.lon, c.heading, c.metres);
    EXPECT_NEAR(lat, c.wantLat, 1e-9);
    EXPECT_NEAR(lon, c.wantLon, 1e-9);
    EXPECT_TRUE(validLatLon(lat, lon));
  }
}

// Off the axes the step keeps its length and leaves at its heading.
TEST(DestinationPoint, KeepsTheDistanceOnADiagonal) {
  for (double heading : {30.0, 135.0, 225.0, 300.0}) {
    SCOPED_TRACE(heading);
    const auto [lat, lon] = destinationPoint(40.4, -3.7, heading, 250);
    EXPECT_NEAR(haversineM(40.4, -3.7, lat, lon), 250, 1e-6);
    const double rad = heading * std::numbers::pi / 180;
    EXPECT_GT((lat - 40.4) * std::cos(rad), 0);
    EXPECT_GT((lon + 3.7) * std::sin(rad), 0);
  }
}

// Every tick covers the time since the last step at the course's speed; a new course is taken
// by the very next step.
TEST(HeadingWalker, WalksItsCourseAndTurnsAtTheNextStep) {
  FakeClock clock;
  RecordingSink sink(clock);
  auto course = std::make_shared<WalkCourse>(90, 36);  // east at 10 m/s
  std::stop_source stop;
  sink.onSend = [&](size_t i) -> Status {
    if (i == 3) course->steer(0, 72);  // then north at 20 m/s
    if (i == 6) stop.request_stop();
    return {};
  };
  HeadingWalker walker(0, 0, course);
  playMotion(walker, sink, kExact, stop.get_token());

  ASSERT_EQ(sink.sent.size(), 7u);
  const double wantEast[] = {0, 10, 20, 30, 30, 30, 30}, wantNorth[] = {0, 0, 0, 0, 20, 40, 60};
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(eastM(sink.sent[i]), wantEast[i], 1e-6);
    EXPECT_NEAR(northM(sink.sent[i]), wantNorth[i], 1e-6);
    EXPECT_EQ(sink.progressed[i], 0);
  }
}

}  // namespace
}  // namespace morvane
