#pragma once
// The limits of moving the phone, shared by the engine, the API and the command line so that
// each refuses the same values. The slowest speed is kSlowestSpeedKmh (playback.hpp).

#include <cmath>

namespace morvane {

inline constexpr double kFastestWalkKmh = 500;     // a walk faster than this is refused
inline constexpr double kMaxSpeedVariation = 0.5;  // the speed wanders at most ± this fraction
inline constexpr double kMinTimeScale = 0.1, kMaxTimeScale = 100;

// A finite heading in degrees, clockwise from north, into [0, 360): -90 -> 270, 720 -> 0.
inline double normalHeading(double deg) {
  const double h = std::fmod(deg, 360.0);
  // A tiny negative remainder plus 360 rounds to 360 itself.
  return h < 0 ? (h + 360 < 360 ? h + 360 : 0) : h;
}

}  // namespace morvane
