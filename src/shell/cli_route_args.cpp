#include "shell/cli_route_args.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/flags.hpp"
#include "base/json.hpp"
#include "route/motion_limits.hpp"
#include "shell/cli_args.hpp"

namespace morvane {
namespace {

// Until given, a number option holds NaN: no typed value reads as NaN (see floatFlag), so it tells
// an option left out from one given with its default value.
constexpr double kNotGiven = std::numeric_limits<double>::quiet_NaN();

std::optional<double> given(double v) {
  return std::isnan(v) ? std::nullopt : std::optional(v);
}

Status checkTogether(const RouteArgs& a) {
  if (auto st = checkSpeed(a.speedKmh); !st) return st;
  if (a.loop && a.circuit) return fail("elige -loop o -circuit, no los dos");
  if (a.variationPercent && !(*a.variationPercent >= 0 && *a.variationPercent <= 100 * kMaxSpeedVariation))
    return fail(fmt::format("-vary tiene que estar entre 0 y {} (por ciento)", 100 * kMaxSpeedVariation));
  if (a.gpxTimes && a.gpx.empty()) return fail("-gpx-times necesita un archivo: añade -gpx archivo.gpx");
  if (a.gpxTimes && a.variationPercent)
    return fail("-vary no va con -gpx-times: el ritmo lo marcan las horas del GPX; quita una de las dos");
  if (a.gpxTimes && !a.points.empty())
    return fail("con -gpx-times los puntos salen solo del GPX; quita los puntos sueltos");
  if (a.timeScale && !a.gpxTimes) return fail("-time-scale solo vale con -gpx-times");
  if (a.timeScale && !(*a.timeScale >= kMinTimeScale && *a.timeScale <= kMaxTimeScale))
    return fail(fmt::format("-time-scale tiene que estar entre {} y {}", kMinTimeScale, kMaxTimeScale));
  return {};
}

}  // namespace

Result<RouteArgs> parseRouteArgs(const std::vector<std::string>& args) {
  RouteArgs a;
  double vary = kNotGiven, timeScale = kNotGiven;
  FlagSet options("route");
  options.stringFlag(&a.gpx, "gpx", "", "toma los puntos de un GPX (trk, rte o wpt)");
  options.floatFlag(&a.speedKmh, "speed", 5, "velocidad en km/h");
  options.boolFlag(&a.loop, "loop", false, "vuelve al inicio y repite");
  options.boolFlag(&a.circuit, "circuit", false, "al final vuelve al primer punto y repite");
  options.floatFlag(&vary, "vary", kNotGiven, "varía la velocidad un N % arriba y abajo");
  options.boolFlag(&a.gpxTimes, "gpx-times", false, "recorre el GPX a su ritmo, con la hora de cada punto");
  options.floatFlag(&timeScale, "time-scale", kNotGiven, "con -gpx-times: 2 va el doble de rápido");
  switch (options.parse(args)) {
    case FlagSet::Outcome::Parsed: break;
    case FlagSet::Outcome::Help: return fail("las opciones de route están en el uso de abajo");
    case FlagSet::Outcome::Bad: return fail(options.message());
  }
  a.variationPercent = given(vary);
  a.timeScale = given(timeScale);
  a.points = options.rest();
  if (auto st = checkTogether(a); !st) return fail(st.error());
  return a;
}

std::string routeBody(const RouteArgs& a, const std::vector<std::array<double, 2>>& points,
                      const std::vector<double>& times) {
  JsonWriter j;
  j.beginObject().key("points").beginArray();
  for (const auto& [lat, lon] : points) j.beginArray().number(lat).number(lon).endArray();
  j.endArray().key("speed_kmh").number(a.speedKmh).key("loop").boolean(a.loop);
  if (a.circuit) j.key("circuit").boolean(true);
  if (a.variationPercent) j.key("speed_variation").number(*a.variationPercent);
  if (!times.empty()) {
    j.key("times").beginArray();
    for (double t : times) j.number(t);
    j.endArray();
  }
  if (a.timeScale) j.key("time_scale").number(*a.timeScale);
  j.endObject();
  // Every number is finite by now (points in range, options decimals, times differences of
  // parsed dates), so the writer cannot refuse.
  return *std::move(j).finish();
}

}  // namespace morvane
