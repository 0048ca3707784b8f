#pragma once
// The bounds of every movement the phone can be given, shared by the engine, the API and the
// command line so that each refuses the same values.

#include <cmath>

namespace morvane {

inline constexpr double kSlowestSpeedKmh = 0.1;    // lower speeds are raised to it
inline constexpr double kFastestWalkKmh = 500;     // a walk faster than this is refused
inline constexpr double kMaxSpeedVariation = 0.5;  // the fraction a route's speed may wander up and down
inline constexpr double kMinTimeScale = 0.1, kMaxTimeScale = 100;

// A finite heading in degrees brought into [0, 360): -90 gives 270, 720 gives 0.
inline double normalHeading(double deg) {
  double h = std::fmod(deg, 360.0);
  if (h < 0) h += 360;
  // A tiny negative heading rounds up to 360 itself; adding 0.0 turns -0 into 0.
  return h >= 360 ? 0 : h + 0.0;
}

}  // namespace morvane
