// The route word: options in the program's flag grammar, then the points.

#include <fmt/format.h>

#include "base/flags.hpp"
#include "base/json.hpp"
#include "route/legs.hpp"
#include "shell/cli_args.hpp"
#include "shell/cli_client.hpp"
#include "shell/gpx.hpp"
#include "shell/gpx_file.hpp"
#include "shell/route_points.hpp"

namespace morvane {

int CliClient::route(const std::vector<std::string>& args) {
  std::string gpx;
  double speed = 5;
  bool loop = false;
  FlagSet options("route");
  options.stringFlag(&gpx, "gpx", "", "toma los puntos de un GPX (trk, rte o wpt)");
  options.floatFlag(&speed, "speed", 5, "velocidad en km/h");
  options.boolFlag(&loop, "loop", false, "vuelve al inicio y repite");
  switch (options.parse(args)) {
    case FlagSet::Outcome::Parsed: break;
    case FlagSet::Outcome::Help: return usageErr(err_, Error("las opciones de route están en el uso de abajo"));
    case FlagSet::Outcome::Bad: return usageErr(err_, Error(options.message()));
  }

  std::vector<std::array<double, 2>> points;
  if (!gpx.empty()) {
    auto bytes = readGPXFile(gpx);
    if (!bytes) {
      err_ << "morvane: " << bytes.error().text() << "\n";
      return 1;
    }
    auto taken = parseGPX(*bytes);
    if (!taken) {
      err_ << fmt::format("morvane: {}: {}\n", gpx, taken.error().text());
      return 1;
    }
    points = std::move(*taken);
  }
  for (const std::string& arg : options.rest()) {
    auto p = parseLatLon(arg);
    if (!p) return usageErr(err_, p.error());
    if (points.size() == kMaxRoutePoints) return usageErr(err_, tooManyRoutePoints());
    points.push_back({p->lat, p->lon});
  }
  if (points.size() < 2) return usageErr(err_, Error("una ruta necesita al menos 2 puntos"));
  if (!(speed > 0)) return usageErr(err_, Error("la velocidad tiene que ser mayor que 0"));

  JsonWriter j;
  j.beginObject().key("points").beginArray();
  for (const auto& [lat, lon] : points) j.beginArray().number(lat).number(lon).endArray();
  j.endArray().key("speed_kmh").number(speed).key("loop").boolean(loop).endObject();
  // Every number is finite by now (points in range, speed a decimal), so the writer cannot refuse.
  return call("POST", "route", *std::move(j).finish());
}

}  // namespace morvane
