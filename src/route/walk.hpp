#pragma once
// Walking along a heading, as a joystick moves the phone: the heading and the speed may change
// while it walks, and the next step follows them.

#include <memory>
#include <mutex>
#include <utility>

#include "route/playback.hpp"

namespace morvane {

// The point `metres` from (lat, lon) along `headingDeg` (0 north, 90 east) on the sphere. The
// longitude comes back within -180..180; a step that would carry the latitude over a pole stops
// at the pole.
std::pair<double, double> destinationPoint(double lat, double lon, double headingDeg, double metres);

// A walk's heading (degrees) and speed (km/h), changed from any thread while it walks.
class WalkCourse {
 public:
  WalkCourse(double headingDeg, double kmh) : heading_(headingDeg), kmh_(kmh) {}
  void steer(double headingDeg, double kmh);
  std::pair<double, double> read() const;

 private:
  mutable std::mutex mu_;
  double heading_, kmh_;
};

// Walks from a point along its course until stopped; its progress is always 0.
class HeadingWalker final : public Motion {
 public:
  HeadingWalker(double lat, double lon, std::shared_ptr<const WalkCourse> course)
      : lat_(lat), lon_(lon), course_(std::move(course)) {}
  MotionStep advance(double seconds) override;

 private:
  double lat_, lon_;
  std::shared_ptr<const WalkCourse> course_;
};

}  // namespace morvane
