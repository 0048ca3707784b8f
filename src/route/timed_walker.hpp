#pragma once
// A track walked at the pace of its recorded times: the position at each moment lies between the
// two points whose times bracket it, so a stop in the recording is a wait in place.

#include <array>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "route/playback.hpp"

namespace morvane {

// Refuses times that cannot pace `points` points: not one per point, going down (or not
// finite), or never advancing.
Status checkRouteTimes(const std::vector<double>& times, size_t points);

class TimedWalker final : public Motion {
 public:
  // points (lat, lon) as checkRoutePoints accepts them and times as checkRouteTimes does; scale 2
  // plays twice as fast. After the last point: once ends; backAndForth plays the track backwards
  // (a point recorded t seconds before the end comes t seconds after the turn); circuit walks
  // from the last point to the first at the track's average speed and starts again. The progress
  // is the fraction of the pass's time.
  TimedWalker(const std::vector<std::array<double, 2>>& points, const std::vector<double>& times, RouteRepeat repeat,
              double scale);
  MotionStep advance(double seconds) override;

 private:
  struct Fix {
    double lat, lon, t;  // t: seconds from the first point
  };
  std::pair<double, double> at(double t) const;

  std::vector<Fix> track_;
  RouteRepeat repeat_;
  double scale_;
  double elapsed_ = 0;
};

}  // namespace morvane
