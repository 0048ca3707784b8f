#pragma once
// What the command-line client reads from its arguments, and its usage text.

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane {

struct LatLonArg {
  double lat = 0, lon = 0;
};

struct WalkArgs {
  double headingDeg = 0;  // [0, 360), clockwise from north
  double speedKmh = 5;
};

// The usage text, naming the start at login as this build does.
std::string usageText();

// "morvane: <text>", an empty line and the usage text on `err`; returns 2.
int usageErr(std::ostream& err, const Error& e);

// "lat,lon": two decimal numbers around the one comma, blanks around each ignored, latitude
// within -90..90 and longitude within -180..180.
Result<LatLonArg> parseLatLon(std::string_view text);
// The arguments of set: one "lat,lon", or latitude and longitude apart.
Result<LatLonArg> parseLatLonArgs(const std::vector<std::string>& args);

// A speed typed for a route or a walk: above 0.
Status checkSpeed(double kmh);

// A heading: decimal degrees, any finite number (brought into [0, 360)), or a compass point in
// Spanish or English, in any case: n, ne, e, se, s, so|sw, o|w, no|nw, norte, este, sur, oeste.
Result<double> parseHeading(std::string_view text);
// The arguments of walk: [-speed km/h] and one heading; the speed at most kFastestWalkKmh.
Result<WalkArgs> parseWalkArgs(const std::vector<std::string>& args);

}  // namespace morvane
