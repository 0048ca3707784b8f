#include "shell/cli_args.hpp"

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/text.hpp"
#include "shell/autostart.hpp"
#include "shell/route_points.hpp"

namespace morvane {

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
      "  stop                            detiene la ruta en curso\n"
      "  autostart [on|off]              arrancar Morvane {} (sin argumento,\n"
      "                                  dice si está activado)\n"
      "\n"
      "Sin orden, arranca la app. Salvo autostart, las órdenes hablan con la app\n"
      "abierta; el puerto se toma de MORVANE_PORT (por defecto 8765).\n"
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

}  // namespace morvane
