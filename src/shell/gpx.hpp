#pragma once
// The subset of GPX a route is taken from: a well-formed UTF-8 XML document whose root (any
// name) holds trk > trkseg > trkpt, rte > rtept or wpt points, matched by local name. The track
// points are taken, or else the route points, or else the waypoints; the kinds never mix. A
// point's lat and lon attributes are decimal numbers (blanks around them ignored; a missing or
// empty one counts as 0), and one malformed number makes the whole document unreadable.
//
// The points taken are checked as the command line sends them: each within the ranges of a
// location, and no more than a route may hold (reading stops at the first one past the limit).
//
// The timed variant also reads each taken point's <time> child (see iso_time.hpp); the times of
// points not taken are never looked at, nor any time when the variant is not asked for.

#include <array>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane {

// Errors name the line of the document where one points at it: "GPX ilegible: <why>", "línea N:
// la latitud ... está fuera de rango ...", the route limit's text, or "el GPX no tiene puntos".
Result<std::vector<std::array<double, 2>>> parseGPX(std::string_view bytes);

struct TimedGPX {
  std::vector<std::array<double, 2>> points;
  std::vector<double> times;  // one per point: seconds from the first point's time, never going back
};

// parseGPX's points with their times. Its errors, and also "línea N: el punto no tiene hora ...",
// "GPX ilegible: línea N: la hora ... no es una fecha y hora ..." and "línea N: la hora ... es
// anterior ...", each naming the line of the point or of its <time>.
Result<TimedGPX> parseTimedGPX(std::string_view bytes);

}  // namespace morvane
