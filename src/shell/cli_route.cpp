// The route word: options in the program's flag grammar, then the points.

#include <fmt/format.h>

#include "route/legs.hpp"
#include "shell/cli_args.hpp"
#include "shell/cli_client.hpp"
#include "shell/cli_route_args.hpp"
#include "shell/gpx.hpp"
#include "shell/gpx_file.hpp"
#include "shell/route_points.hpp"

namespace morvane {
namespace {

// The file's points, with their times when the route is to follow them.
Result<TimedGPX> readGPXRoute(std::string_view bytes, bool withTimes) {
  if (withTimes) return parseTimedGPX(bytes);
  auto points = parseGPX(bytes);
  if (!points) return fail(points.error());
  return TimedGPX{std::move(*points), {}};
}

}  // namespace

int CliClient::route(const std::vector<std::string>& args) {
  auto options = parseRouteArgs(args);
  if (!options) return usageErr(err_, options.error());

  TimedGPX taken;
  if (!options->gpx.empty()) {
    auto bytes = readGPXFile(options->gpx);
    if (!bytes) {
      err_ << "morvane: " << bytes.error().text() << "\n";
      return 1;
    }
    auto read = readGPXRoute(*bytes, options->gpxTimes);
    if (!read) {
      err_ << fmt::format("morvane: {}: {}\n", options->gpx, read.error().text());
      return 1;
    }
    taken = std::move(*read);
  }
  for (const std::string& arg : options->points) {
    auto p = parseLatLon(arg);
    if (!p) return usageErr(err_, p.error());
    if (taken.points.size() == kMaxRoutePoints) return usageErr(err_, tooManyRoutePoints());
    taken.points.push_back({p->lat, p->lon});
  }
  if (taken.points.size() < 2) return usageErr(err_, Error("una ruta necesita al menos 2 puntos"));
  return call("POST", "route", routeBody(*options, taken.points, taken.times));
}

}  // namespace morvane
