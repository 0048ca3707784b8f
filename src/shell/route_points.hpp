#pragma once
// What the command line checks in a route's points before sending them, wherever they come from:
// positions the device can take, and no more of them than a route may hold (kMaxRoutePoints).

#include "base/error.hpp"

namespace morvane {

// Finite and within -90..90 (latitude) or -180..180 (longitude), bounds included.
bool latitudeInRange(double lat);
bool longitudeInRange(double lon);
bool latLonInRange(double lat, double lon);

// The route limit's own text: "la ruta no puede tener mas de 50000 puntos".
Error tooManyRoutePoints();

}  // namespace morvane
