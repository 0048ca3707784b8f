#include "route/timed_walker.hpp"

#include <algorithm>
#include <cmath>

#include "route/geo.hpp"
#include "route/legs.hpp"

namespace morvane {

Status checkRouteTimes(const std::vector<double>& times, size_t points) {
  if (times.size() != points) return fail("times necesita un tiempo por punto");
  for (size_t i = 0; i < times.size(); ++i) {
    // Written so that NaN is refused too.
    if (!std::isfinite(times[i]) || (i > 0 && !(times[i] >= times[i - 1])))
      return fail("los tiempos tienen que ir en orden, sin bajar");
  }
  if (times.empty() || !(times.back() > times.front())) return fail("los tiempos no avanzan: la ruta no duraría nada");
  return {};
}

TimedWalker::TimedWalker(const std::vector<std::array<double, 2>>& points, const std::vector<double>& times,
                         RouteRepeat repeat, double scale)
    : repeat_(repeat), scale_(scale) {
  track_.reserve(points.size() + 1);
  double lengthM = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    track_.push_back({points[i][0], points[i][1], times[i] - times.front()});
    if (i > 0) lengthM += haversineM(points[i - 1][0], points[i - 1][1], points[i][0], points[i][1]);
  }
  if (repeat != RouteRepeat::circuit) return;
  const Fix first = track_.front(), last = track_.back();
  const double closingM = haversineM(last.lat, last.lon, first.lat, first.lon);
  // The closing leg is at most as long as the track, so a track that goes anywhere has a speed.
  if (closingM >= kShortestLegM) track_.push_back({first.lat, first.lon, last.t + closingM / (lengthM / last.t)});
}

MotionStep TimedWalker::advance(double seconds) {
  const double passS = track_.back().t;
  elapsed_ = std::min(elapsed_ + seconds * scale_, passS);
  const auto [lat, lon] = at(elapsed_);
  MotionStep step{lat, lon, elapsed_ / passS, MotionStep::Next::tick};
  if (elapsed_ < passS) return step;
  if (repeat_ == RouteRepeat::once) {
    step.next = MotionStep::Next::end;
    return step;
  }
  if (repeat_ == RouteRepeat::backAndForth) {
    std::ranges::reverse(track_);
    for (Fix& f : track_) f.t = passS - f.t;
  }
  elapsed_ = 0;
  return step;
}

std::pair<double, double> TimedWalker::at(double t) const {
  // The first point recorded after t; of several points with one time, the last one holds.
  const auto next = std::ranges::upper_bound(track_, t, {}, &Fix::t);
  if (next == track_.end()) return {track_.back().lat, track_.back().lon};
  const Fix& a = *(next - 1);
  const Fix& b = *next;
  return pointOnLeg(leg{a.lat, a.lon, b.lat, b.lon, 0}, (t - a.t) / (b.t - a.t));
}

}  // namespace morvane
