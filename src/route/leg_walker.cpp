#include "route/leg_walker.hpp"

#include <algorithm>

namespace morvane {

LegWalker::LegWalker(Legs legs, RouteRepeat repeat, double speedKmh, double variation, uint64_t seed)
    : legs_(std::move(legs)), repeat_(repeat), kmh_(std::max(speedKmh, kSlowestSpeedKmh)) {
  if (variation > 0) wander_.emplace(kmh_, variation, seed);
}

MotionStep LegWalker::advance(double seconds) {
  walkedS_ += seconds;
  const double kmh = wander_ ? wander_->kmhAt(walkedS_) : kmh_;
  const leg& l = legs_.legs[leg_];
  inLegM_ = std::min(inLegM_ + seconds * kmh / 3.6, l.meters);
  const double f = inLegM_ / l.meters;
  const auto [lat, lon] = pointOnLeg(l, f);
  MotionStep at{lat, lon, std::min((coveredM_ + inLegM_) / legs_.totalM, 1.0), MotionStep::Next::tick};
  if (f < 1) return at;

  at.next = MotionStep::Next::atOnce;
  coveredM_ += l.meters;
  inLegM_ = 0;
  if (++leg_ < legs_.legs.size()) return at;
  if (repeat_ == RouteRepeat::once) {
    at.next = MotionStep::Next::end;
    return at;
  }
  if (repeat_ == RouteRepeat::backAndForth) reverseLegs(legs_.legs);
  leg_ = 0;
  coveredM_ = 0;
  return at;
}

}  // namespace morvane
