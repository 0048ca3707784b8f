#include "route/geo.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>

namespace morvane {
namespace {

constexpr double kDegToRad = 0.017453292519943295;
constexpr double kDegreesPerMetre = 9e-6;
// Below this cosine the longitude span stops widening, so positions near a pole stay finite.
constexpr double kMinCosLat = 0.01;

// Uniform in [0, 1): 53 random bits scaled, so 1.0 itself can never come out.
double unitDraw() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return static_cast<double>(rng() >> 11) * 0x1.0p-53;
}

}  // namespace

bool validLatLon(double lat, double lon) {
  // Written so that NaN, which compares false with everything, is refused too.
  return lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180;
}

double haversineM(double lat1, double lon1, double lat2, double lon2) {
  const double p1 = lat1 * kDegToRad, p2 = lat2 * kDegToRad;
  const double sinDLat = std::sin((p2 - p1) / 2), sinDLon = std::sin((lon2 - lon1) * kDegToRad / 2);
  const double h = sinDLat * sinDLat + std::cos(p1) * std::cos(p2) * sinDLon * sinDLon;
  return 2 * kEarthRadiusM * std::asin(std::sqrt(h));
}

std::pair<double, double> jitter(double lat, double lon, double radiusM) {
  if (radiusM == 0) return {lat, lon};
  const double dLat = (2 * unitDraw() - 1) * radiusM * kDegreesPerMetre;
  const double c = std::max(std::cos(std::numbers::pi * lat / 180), kMinCosLat);
  const double dLon = radiusM * (2 * unitDraw() - 1) * kDegreesPerMetre / c;
  return {std::clamp(lat + dLat, -90.0, 90.0), std::remainder(lon + dLon, 360.0)};
}

}  // namespace morvane
