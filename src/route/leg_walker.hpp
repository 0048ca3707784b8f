#pragma once
// A route's legs walked at a speed: every leg starts with its start point and ends with its end
// point, sent one right after the other at a vertex.

#include <optional>

#include "route/legs.hpp"
#include "route/playback.hpp"
#include "route/speed_wander.hpp"

namespace morvane {

class LegWalker final : public Motion {
 public:
  // `legs` as buildLegs makes them, a circuit's closing leg included. The speed is raised to
  // kSlowestSpeedKmh; with a variation (0..kMaxSpeedVariation) it wanders as SpeedWander says.
  // After the last leg: once ends, backAndForth walks the legs backwards, circuit starts them
  // again; the progress runs from 0 to 1 on every pass.
  LegWalker(Legs legs, RouteRepeat repeat, double speedKmh, double variation = 0, uint64_t seed = 0);
  MotionStep advance(double seconds) override;

 private:
  Legs legs_;
  RouteRepeat repeat_;
  double kmh_;
  std::optional<SpeedWander> wander_;
  size_t leg_ = 0;
  double inLegM_ = 0, coveredM_ = 0, walkedS_ = 0;
};

}  // namespace morvane
