#include "route/walk.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "route/geo.hpp"

namespace morvane {
namespace {

constexpr double kRadPerDeg = std::numbers::pi / 180;

}  // namespace

std::pair<double, double> destinationPoint(double lat, double lon, double headingDeg, double metres) {
  // A step that covers no time (the first one, or the first after a pause) stays exactly put.
  if (metres == 0) return {lat, lon};
  const double delta = metres / kEarthRadiusM;
  const double deltaDeg = delta / kRadPerDeg;
  const double theta = headingDeg * kRadPerDeg;
  // Only a heading straight over a pole reaches it; any other curves round below it. A step is
  // short, so its distance along the meridian tells whether it would pass the pole.
  const double meridianLat = lat + deltaDeg * std::cos(theta);
  if (meridianLat >= 90) return {90, lon};
  if (meridianLat <= -90) return {-90, lon};
  // At a pole every way is south (north); the heading counts from the point's own meridian.
  if (lat == 90) return {90 - deltaDeg, std::remainder(lon + 180 - headingDeg, 360.0)};
  if (lat == -90) return {-90 + deltaDeg, std::remainder(lon + headingDeg, 360.0)};
  const double phi = lat * kRadPerDeg;
  const double sinPhi2 = std::sin(phi) * std::cos(delta) + std::cos(phi) * std::sin(delta) * std::cos(theta);
  const double phi2 = std::asin(std::clamp(sinPhi2, -1.0, 1.0));
  const double dLambda =
      std::atan2(std::sin(theta) * std::sin(delta) * std::cos(phi), std::cos(delta) - std::sin(phi) * sinPhi2);
  return {phi2 / kRadPerDeg, std::remainder(lon + dLambda / kRadPerDeg, 360.0)};
}

void WalkCourse::steer(double headingDeg, double kmh) {
  std::lock_guard lock(mu_);
  heading_ = headingDeg;
  kmh_ = kmh;
}

std::pair<double, double> WalkCourse::read() const {
  std::lock_guard lock(mu_);
  return {heading_, kmh_};
}

MotionStep HeadingWalker::advance(double seconds) {
  const auto [heading, kmh] = course_->read();
  std::tie(lat_, lon_) = destinationPoint(lat_, lon_, heading, seconds * kmh / 3.6);
  return {lat_, lon_, 0, MotionStep::Next::tick};
}

}  // namespace morvane
