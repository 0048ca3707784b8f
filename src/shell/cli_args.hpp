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

// The usage text (18 lines), naming the start at login as this build does.
std::string usageText();

// "morvane: <text>", an empty line and the usage text on `err`; returns 2.
int usageErr(std::ostream& err, const Error& e);

// "lat,lon": two decimal numbers around the one comma, blanks around each ignored, latitude
// within -90..90 and longitude within -180..180.
Result<LatLonArg> parseLatLon(std::string_view text);
// The arguments of set: one "lat,lon", or latitude and longitude apart.
Result<LatLonArg> parseLatLonArgs(const std::vector<std::string>& args);

}  // namespace morvane
