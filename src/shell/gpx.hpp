#pragma once
// The subset of GPX a route is taken from: a well-formed UTF-8 XML document whose root (any
// name) holds trk > trkseg > trkpt, rte > rtept or wpt points, matched by local name. The track
// points are taken, or else the route points, or else the waypoints; the kinds never mix. A
// point's lat and lon attributes are decimal numbers (blanks around them ignored; a missing or
// empty one counts as 0), and one malformed number makes the whole document unreadable.
//
// The points taken are checked as the command line sends them: each within the ranges of a
// location, and no more than a route may hold (reading stops at the first one past the limit).

#include <array>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane {

// Errors name the line of the document where one points at it: "GPX ilegible: <why>", "línea N:
// la latitud ... está fuera de rango ...", the route limit's text, or "el GPX no tiene puntos".
Result<std::vector<std::array<double, 2>>> parseGPX(std::string_view bytes);

}  // namespace morvane
