#pragma once
// Distances and small random displacements on the globe, in degrees and metres.

#include <utility>

namespace morvane {

// Great-circle distance in metres (Earth radius 6,371 km).
double haversineM(double lat1, double lon1, double lat2, double lon2);

// Moves a point uniformly by up to about `radiusM` metres on each axis; the longitude span is
// widened by 1/cos(lat), at most a hundredfold near the poles. radiusM == 0 returns the input
// unchanged. Safe to call from any thread.
std::pair<double, double> jitter(double lat, double lon, double radiusM);

}  // namespace morvane
