#pragma once
// A speed that wanders smoothly around the chosen one, the way a person's pace does.
//
// Model (value noise): a new random target in [-1, 1] every 20 to 40 s of walking (the first
// one 0, so a walk sets off at the chosen speed), the noise cosine-interpolated between two
// targets, and the speed chosen × (1 + variation × noise), never below min(chosen, 3 km/h):
// never below walking pace. The interpolation's slope is zero at every target, so the speed
// changes by at most π/2 × 2/20 × variation × chosen per second.

#include <cstdint>
#include <random>

namespace morvane {

class SpeedWander {
 public:
  // variation: 0..kMaxSpeedVariation. The same seed gives the same wandering.
  SpeedWander(double chosenKmh, double variation, uint64_t seed);
  // The speed after `walkedS` seconds of walking; calls come with times that never go down.
  double kmhAt(double walkedS);

 private:
  std::mt19937_64 rng_;
  double chosen_, variation_, floor_;
  // The targets around the current time, and their times.
  double fromS_ = 0, toS_ = 0, from_ = 0, to_ = 0;
};

}  // namespace morvane
