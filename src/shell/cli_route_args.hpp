#pragma once
// The route word's options, checked together before anything is read or sent, and the request
// body they make.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvane {

struct RouteArgs {
  std::string gpx;  // empty: no file
  double speedKmh = 5;
  bool loop = false;
  bool circuit = false;
  bool gpxTimes = false;
  std::optional<double> variationPercent;  // -vary, when given
  std::optional<double> timeScale;         // -time-scale, when given
  std::vector<std::string> points;         // the lat,lon arguments, not yet read
};

// The options and the arguments after them; a usage error's text for options that are malformed,
// out of range or that do not go together.
Result<RouteArgs> parseRouteArgs(const std::vector<std::string>& args);

// The JSON body of POST /api/route. Members for options not given are left out, so that an
// application older than them still takes a plain route. `times` is empty, or one per point.
std::string routeBody(const RouteArgs& args, const std::vector<std::array<double, 2>>& points,
                      const std::vector<double>& times);

}  // namespace morvane
