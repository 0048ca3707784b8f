#include "shell/cli_args.hpp"

#include <fmt/format.h>

#include "base/flags.hpp"
#include "base/number.hpp"
#include "base/text.hpp"
#include "route/motion_limits.hpp"
#include "shell/autostart.hpp"
#include "shell/route_points.hpp"

namespace morvane {
namespace {

constexpr struct {
  std::string_view word;
  double degrees;
} kCompass[] = {
    {"n", 0},    {"norte", 0}, {"ne", 45}, {"e", 90},  {"este", 90},   {"se", 135}, {"s", 180},  {"sur", 180},
    {"so", 225}, {"sw", 225},  {"o", 270}, {"w", 270}, {"oeste", 270}, {"no", 315}, {"nw", 315},
};

constexpr std::string_view kHeadingForms = "grados (0 = norte, 90 = este) o n, ne, e, se, s, so, o, no";

}  // namespace

std::string usageText() {
  return fmt::format(
      "Uso: morvane <orden> [opciones]\n"
      "\n"
      "  status                          estado de la conexión y la ubicación\n"
      "  connect                         fuerza una reconexión con el iPhone\n"
      "  set <lat> <lon>                 fija una ubicación (también \"lat,lon\")\n"
      "  clear                           devuelve el GPS real\n"
      "  route [opciones] <lat,lon>...   recorre los puntos en orden\n"
      "        -gpx archivo.gpx          toma los puntos de un GPX (trk, rte o wpt)\n"
      "        -speed 5                  velocidad en km/h\n"
      "        -loop                     vuelve al inicio y repite\n"
      "        -circuit                  al final vuelve al primer punto y repite\n"
      "        -vary N                   varía la velocidad un N % arriba y abajo\n"
      "                                  (de 0 a 50)\n"
      "        -gpx-times                recorre el GPX a su ritmo, con la hora de\n"
      "                                  cada punto\n"
      "        -time-scale F             con -gpx-times: 2 va el doble de rápido\n"
      "  stop                            detiene la ruta en curso\n"
      "  pause                           pone en pausa la ruta en curso\n"
      "  resume                          sigue con la ruta en pausa\n"
      "  walk [-speed 5] <rumbo>         camina hacia el rumbo hasta pulsar Ctrl-C;\n"
      "                                  rumbo en grados (0 = norte, 90 = este) o\n"
      "                                  n, ne, e, se, s, so, o, no\n"
      "  autostart [on|off]              arrancar Morvane {} (sin argumento,\n"
      "                                  dice si está activado)\n"
      "  diagnostico                     informe para pedir ayuda: programa, iPhones,\n"
      "                                  últimos intentos de conexión y registro\n"
      "\n"
      "Sin orden, arranca la app. Salvo autostart y diagnostico, las órdenes hablan\n"
      "con la app abierta; el puerto se toma de MORVANE_PORT (por defecto 8765).\n"
      "\n"
      "Códigos de salida: 0 bien, 1 error, 2 uso incorrecto, 3 la app no está abierta.\n",
      kAtLogin);
}

int usageErr(std::ostream& err, const Error& e) {
  err << "morvane: " << e.text() << "\n\n" << usageText();
  return 2;
}

Result<LatLonArg> parseLatLon(std::string_view text) {
  const auto parts = split(text, ',');
  const Error malformed(fmt::format("{} no es lat,lon", quoted(text)));
  if (parts.size() != 2) return fail(malformed);
  const auto lat = parseDecimal(trimSpace(parts[0]));
  const auto lon = parseDecimal(trimSpace(parts[1]));
  if (!lat || !lon) return fail(malformed);
  if (!latLonInRange(*lat, *lon)) return fail(fmt::format("{} está fuera de rango", quoted(text)));
  return LatLonArg{*lat, *lon};
}

Result<LatLonArg> parseLatLonArgs(const std::vector<std::string>& args) {
  if (args.size() == 1) return parseLatLon(args[0]);
  if (args.size() == 2) return parseLatLon(args[0] + "," + args[1]);
  return fail("set necesita latitud y longitud");
}

Status checkSpeed(double kmh) {
  if (!(kmh > 0)) return fail("la velocidad tiene que ser mayor que 0");
  return {};
}

Result<double> parseHeading(std::string_view text) {
  for (const auto& [word, degrees] : kCompass) {
    if (equalFold(text, word)) return degrees;
  }
  const auto degrees = parseDecimal(text);
  if (!degrees) return fail(fmt::format("{} no es un rumbo: escribe {}", quoted(text), kHeadingForms));
  return normalHeading(*degrees);
}

Result<WalkArgs> parseWalkArgs(const std::vector<std::string>& args) {
  WalkArgs walk;
  FlagSet options("walk");
  options.floatFlag(&walk.speedKmh, "speed", 5, "velocidad en km/h");
  switch (options.parse(args)) {
    case FlagSet::Outcome::Parsed: break;
    case FlagSet::Outcome::Help: return fail("las opciones de walk están en el uso de abajo");
    case FlagSet::Outcome::Bad: return fail(options.message());
  }
  if (options.rest().size() != 1) return fail(fmt::format("walk necesita un rumbo: {}", kHeadingForms));
  if (auto st = checkSpeed(walk.speedKmh); !st) return fail(st.error());
  if (walk.speedKmh > kFastestWalkKmh)
    return fail(fmt::format("la velocidad no puede pasar de {} km/h", kFastestWalkKmh));
  auto heading = parseHeading(options.rest()[0]);
  if (!heading) return fail(heading.error());
  walk.headingDeg = *heading;
  return walk;
}

}  // namespace morvane
