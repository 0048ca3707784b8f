#include "route/legs.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "route/geo.hpp"

namespace morvane {

Status checkRoutePoints(const std::vector<std::array<double, 2>>& points) {
  if (points.size() < kMinRoutePoints) return fail("una ruta necesita al menos 2 puntos");
  if (points.size() > kMaxRoutePoints)
    return fail("la ruta no puede tener mas de " + std::to_string(kMaxRoutePoints) + " puntos");
  for (size_t i = 0; i < points.size(); ++i) {
    if (!validLatLon(points[i][0], points[i][1]))
      return fail(std::string(kOutOfRangeText) + " en points[" + std::to_string(i) + "]");
  }
  return {};
}

Result<Legs> buildLegs(const std::vector<std::array<double, 2>>& points, bool closed) {
  Legs out;
  out.legs.reserve(points.size());
  auto add = [&out](const std::array<double, 2>& a, const std::array<double, 2>& b) {
    const double meters = haversineM(a[0], a[1], b[0], b[1]);
    if (meters < kShortestLegM) return;
    out.legs.push_back({a[0], a[1], b[0], b[1], meters});
    out.totalM += meters;
  };
  for (size_t i = 0; i + 1 < points.size(); ++i) add(points[i], points[i + 1]);
  if (closed && !points.empty()) add(points.back(), points.front());
  if (out.legs.empty()) return fail("los puntos estan demasiado juntos");
  return out;
}

std::pair<double, double> pointOnLeg(const leg& l, double f) {
  if (f >= 1) return {l.bLat, l.bLon};
  const double lat = l.aLat + (l.bLat - l.aLat) * f;
  const double dLon = l.bLon - l.aLon;
  const double shortDLon = std::remainder(dLon, 360.0);
  if (shortDLon == dLon) return {lat, l.aLon + dLon * f};
  return {lat, std::remainder(l.aLon + shortDLon * f, 360.0)};
}

void reverseLegs(std::vector<leg>& legs) {
  std::ranges::reverse(legs);
  for (leg& l : legs) {
    std::swap(l.aLat, l.bLat);
    std::swap(l.aLon, l.bLon);
  }
}

}  // namespace morvane
