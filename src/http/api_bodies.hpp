#pragma once
// The request bodies of the API. Only the first JSON value is read, member names match without
// regard to case, unknown members are ignored, null counts as absent, and an empty body is an
// error. A member of the wrong type fails the whole body with the decoder's text.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "engine/engine.hpp"

namespace morvane::http {

struct LocationBody {
  std::optional<double> lat, lon;  // absent or null stays empty, apart from 0
};

struct RouteBody {
  std::vector<RoutePoint> points;  // an inner array short of two numbers is filled with 0
  double speedKmh = 0;
  bool loop = false;
  bool circuit = false;
  double speedVariation = 0;                 // percent
  std::optional<std::vector<double>> times;  // absent or null stays empty, apart from []
  double timeScale = 1;
};

struct WalkBody {
  std::optional<double> heading;  // degrees; absent or null stays empty
  double speedKmh = 0;
};

Result<LocationBody> decodeLocation(std::string_view body);
Result<RouteBody> decodeRoute(std::string_view body);
Result<WalkBody> decodeWalk(std::string_view body);
Result<bool> decodeEnabled(std::string_view body);
Result<std::string> decodeURL(std::string_view body);

}  // namespace morvane::http
