// What a route plan may ask for, and the motion that plays it.

#include <fmt/format.h>

#include <cmath>

#include "engine/movement.hpp"
#include "route/leg_walker.hpp"
#include "route/timed_walker.hpp"

namespace morvane {

Status checkRoutePlan(const RoutePlan& plan) {
  if (auto counted = checkRoutePoints(plan.points); !counted) return counted;
  if (!std::isfinite(plan.speedKmh)) return fail(std::string(kSpeedNotANumberText));
  // Written so that NaN is refused too.
  if (!(plan.variation >= 0 && plan.variation <= kMaxSpeedVariation))
    return fail(
        fmt::format("la variación de la velocidad tiene que estar entre el 0 y el {} %", kMaxSpeedVariation * 100));
  if (!(plan.timeScale >= kMinTimeScale && plan.timeScale <= kMaxTimeScale))
    return fail(fmt::format("la escala de tiempo tiene que estar entre {} y {}", kMinTimeScale, kMaxTimeScale));
  if (plan.times.empty()) return {};
  if (auto paced = checkRouteTimes(plan.times, plan.points.size()); !paced) return paced;
  if (plan.variation > 0) return fail("con los tiempos del GPX no se puede variar la velocidad");
  return {};
}

Result<std::unique_ptr<Motion>> routeMotion(const RoutePlan& plan, uint64_t seed) {
  if (!plan.times.empty()) return std::make_unique<TimedWalker>(plan.points, plan.times, plan.repeat, plan.timeScale);
  auto legs = buildLegs(plan.points, plan.repeat == RouteRepeat::circuit);
  if (!legs) return fail(legs.error());
  return std::make_unique<LegWalker>(std::move(*legs), plan.repeat, plan.speedKmh, plan.variation, seed);
}

}  // namespace morvane
