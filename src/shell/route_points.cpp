#include "shell/route_points.hpp"

#include <fmt/format.h>

#include "route/legs.hpp"

namespace morvane {

// Written so that NaN fails the comparisons and is refused with the rest.
bool latitudeInRange(double lat) {
  return lat >= -90 && lat <= 90;
}

bool longitudeInRange(double lon) {
  return lon >= -180 && lon <= 180;
}

bool latLonInRange(double lat, double lon) {
  return latitudeInRange(lat) && longitudeInRange(lon);
}

Error tooManyRoutePoints() {
  return Error(fmt::format("la ruta no puede tener mas de {} puntos", kMaxRoutePoints));
}

}  // namespace morvane
