#include "route/speed_wander.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace morvane {
namespace {

constexpr double kWalkingPaceKmh = 3;
constexpr double kShortestSpanS = 20, kLongestSpanS = 40;

}  // namespace

SpeedWander::SpeedWander(double chosenKmh, double variation, uint64_t seed)
    : rng_(seed), chosen_(chosenKmh), variation_(variation), floor_(std::min(chosenKmh, kWalkingPaceKmh)) {}

double SpeedWander::kmhAt(double walkedS) {
  std::uniform_real_distribution<double> span(kShortestSpanS, kLongestSpanS), target(-1, 1);
  while (walkedS >= toS_) {
    fromS_ = toS_;
    from_ = to_;
    toS_ += span(rng_);
    to_ = target(rng_);
  }
  const double u = (walkedS - fromS_) / (toS_ - fromS_);
  const double noise = from_ + (to_ - from_) * (1 - std::cos(std::numbers::pi * u)) / 2;
  return std::max(chosen_ * (1 + variation_ * noise), floor_);
}

}  // namespace morvane
