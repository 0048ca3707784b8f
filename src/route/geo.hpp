#pragma once
// Distances and small random displacements on the globe, in degrees and metres.

#include <string_view>
#include <utility>

namespace morvane {

inline constexpr double kEarthRadiusM = 6'371'000;

// What a point off the globe is refused with.
inline constexpr std::string_view kOutOfRangeText = "lat/lon fuera de rango";

// A place the phone can be: finite, latitude within -90..90 and longitude within -180..180, bounds
// included.
bool validLatLon(double lat, double lon);

// Great-circle distance in metres.
double haversineM(double lat1, double lon1, double lat2, double lon2);

// Moves a point uniformly by up to about `radiusM` metres on each axis; the longitude span is
// widened by 1/cos(lat), at most a hundredfold near the poles. A valid point stays valid: the
// latitude stops at a pole and the longitude wraps across the 180th meridian. radiusM == 0 returns
// the input unchanged. Safe to call from any thread.
std::pair<double, double> jitter(double lat, double lon, double radiusM);

}  // namespace morvane
