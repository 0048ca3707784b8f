#pragma once
// A route as straight legs between consecutive points, each at least half a metre long.

#include <array>
#include <cstddef>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace morvane {

struct leg {
  double aLat, aLon, bLat, bLon;
  double meters;  // great-circle length, never below kShortestLegM
};

inline constexpr size_t kMaxRoutePoints = 50000, kMinRoutePoints = 2;
inline constexpr double kShortestLegM = 0.5;

struct Legs {
  std::vector<leg> legs;
  double totalM = 0;
};

// Points are (lat, lon) in degrees. Refuses fewer than 2 or more than 50,000 points, then the
// first point off the globe (see validLatLon), naming its index: "lat/lon fuera de rango en points[i]".
Status checkRoutePoints(const std::vector<std::array<double, 2>>& points);

// One leg per consecutive pair, dropping pairs closer than kShortestLegM; fails with
// "los puntos estan demasiado juntos" when no leg is left. `closed` adds a leg from the last point
// back to the first, dropped as well when they are that close.
Result<Legs> buildLegs(const std::vector<std::array<double, 2>>& points, bool closed = false);

// The (lat, lon) at fraction f (0..1) of the leg: a straight line in degrees, except that a leg
// crossing the 180th meridian goes the short way over it, matching its length. f >= 1 gives the
// end point exactly.
std::pair<double, double> pointOnLeg(const leg& l, double f);

// The same route walked from its last point back to its first.
void reverseLegs(std::vector<leg>& legs);

}  // namespace morvane
