#pragma once
// Worked out here, not taken from the code under test: 6,371 km × π / 180.

namespace morvane {

inline constexpr double kMetresPerDegree = 111194.92664455873;

}  // namespace morvane
