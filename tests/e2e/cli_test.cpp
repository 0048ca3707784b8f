// The command-line client as the user runs it: its usage text and usage errors, its exit
// statuses, and a session against the simulated iPhone (`morvane -sim`).

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/socket.hpp"
#include "cli_fixture.hpp"
#include "http/server.hpp"
#include "shell/cli_args.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

std::string usageError(const std::string& message) {
  return "morvane: " + message + "\n\n" + usageText();
}

TEST_F(CliTest, HelpPrintsTheUsageText) {
  const CliRun help = cli({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, usageText());
  EXPECT_EQ(help.err, "");
  // The text of the build, byte for byte; only the name of the start at login differs by system.
  std::string expected =
      "Uso: morvane <orden> [opciones]\n\n"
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
      "  autostart [on|off]              arrancar Morvane con el Mac (sin argumento,\n"
      "                                  dice si está activado)\n"
      "  diagnostico                     informe para pedir ayuda: programa, iPhones,\n"
      "                                  últimos intentos de conexión y registro\n\n"
      "Sin orden, arranca la app. Salvo autostart y diagnostico, las órdenes hablan\n"
      "con la app abierta; el puerto se toma de MORVANE_PORT (por defecto 8765).\n\n"
      "Códigos de salida: 0 bien, 1 error, 2 uso incorrecto, 3 la app no está abierta.\n";
  EXPECT_EQ(expected.size(), 1876u);
#ifndef __APPLE__
  expected.replace(expected.find("con el Mac"), 10, "al iniciar sesión");
#endif
  EXPECT_EQ(help.out, expected);
}

TEST_F(CliTest, UsageErrorsExitWithTwo) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"set"}, "set necesita latitud y longitud"},
      {{"set", "1", "2", "3"}, "set necesita latitud y longitud"},
      {{"set", "cuarenta,3"}, "\"cuarenta,3\" no es lat,lon"},
      {{"set", "40,", "-3"}, "\"40,,-3\" no es lat,lon"},
      {{"set", "1,2,3"}, "\"1,2,3\" no es lat,lon"},
      {{"set", "90.000001,0"}, "\"90.000001,0\" está fuera de rango"},
      {{"set", "0", "-180.5"}, "\"0,-180.5\" está fuera de rango"},
      {{"route", "40,-3"}, "una ruta necesita al menos 2 puntos"},
      {{"route", "-speed", "0", "40,-3", "41,-3"}, "la velocidad tiene que ser mayor que 0"},
      {{"route", "-speed=-2", "40,-3", "41,-3"}, "la velocidad tiene que ser mayor que 0"},
      {{"route", "-40,3", "41,-3"}, "la opción -40,3 no existe; un número negativo va después de --"},
      {{"route", "-speed", "rápido", "40,-3", "41,-3"}, "-speed espera un número (por ejemplo 2.5), no \"rápido\""},
      {{"route", "-speed", "inf", "40,-3", "41,-3"}, "-speed espera un número (por ejemplo 2.5), no \"inf\""},
      {{"route", "-gpx"}, "falta el valor de -gpx: escribe -gpx valor o -gpx=valor"},
      {{"route", "-loop=quizá", "40,-3", "41,-3"}, "-loop espera true o false, no \"quizá\""},
      {{"route", "-h"}, "las opciones de route están en el uso de abajo"},
      {{"route", "40,-3", "x"}, "\"x\" no es lat,lon"},
      {{"route", "-loop", "-circuit", "40,-3", "41,-3"}, "elige -loop o -circuit, no los dos"},
      {{"route", "-gpx-times", "40,-3", "41,-3"}, "-gpx-times necesita un archivo: añade -gpx archivo.gpx"},
      {{"walk"}, "walk necesita un rumbo: grados (0 = norte, 90 = este) o n, ne, e, se, s, so, o, no"},
      {{"walk", "arriba"},
       "\"arriba\" no es un rumbo: escribe grados (0 = norte, 90 = este) o n, ne, e, se, s, so, o, no"},
      {{"autostart", "foo"}, "autostart espera on u off, no \"foo\""},
      {{"autostart", "on", "off"}, "autostart espera on u off, no \"on off\""},
      {{"autostart", "off", "now"}, "autostart espera on u off, no \"off now\""},
  };
  for (const auto& c : cases) {
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, usageError(c.message));
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(CliTest, WithoutTheAppEveryRequestExitsWithThree) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status"},
                                               {"connect"},
                                               {"set", "40.4168", "-3.7038"},
                                               {"clear"},
                                               {"stop"},
                                               {"pause"},
                                               {"resume"},
                                               {"walk", "n"},
                                               {"route", "--", "-33.86,151.2", "-33.87,151.2"}}) {
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 3) << args[0];
    EXPECT_EQ(run.err, "morvane: la app no está abierta (ábrela y repite)\n") << args[0];
  }
}

// A server that is not this application, answering every request with one fixed answer.
class OtherServer {
 public:
  OtherServer(int port, int status, std::string type, std::string body)
      : server_([=](http::ResponseWriter& w, http::Request&) {
          w.setHeader("Content-Type", type);
          w.writeHeader(status);
          w.write(body);
        }) {
    serving_ = std::thread([this, l = *listenTcp("127.0.0.1", port)]() mutable { (void)server_.serve(std::move(l)); });
  }
  ~OtherServer() {
    server_.shutdown(1s);
    serving_.join();
  }

 private:
  http::Server server_;
  std::thread serving_;
};

TEST_F(CliTest, AnswersThatAreNotAStateArePrintedPlainly) {
  const struct {
    int status;
    std::string type, body;
    int exit;
    std::string out, err;
  } cases[] = {
      {403, "text/plain; charset=utf-8", "origen no permitido\n", 1, "", "morvane: respuesta 403\n"},
      {500, "application/json", R"({"error":"algo falló"})", 1, "", "morvane: algo falló\n"},
      {502, "application/json", R"({"error":""})", 1, "", "morvane: respuesta 502\n"},
      {200, "application/json", "  {\"ok\":true}\n\n", 0, "{\"ok\":true}\n", ""},
  };
  for (const auto& c : cases) {
    OtherServer other(port, c.status, c.type, c.body);
    const CliRun run = cli({"status"});
    EXPECT_EQ(run.status, c.exit) << c.body;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST_F(CliTest, UnreadableGPXFilesExitWithOne) {
  const std::string dir = tmp.path() + "/";
  const struct {
    const char* name;
    std::string content;
    std::string error;
  } cases[] = {
      {"latin1.gpx", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><gpx><wpt lat=\"1\" lon=\"2\"/></gpx>",
       "GPX ilegible: el archivo dice estar en \"ISO-8859-1\"; guárdalo como UTF-8"},
      {"broken.gpx", "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"2\">\n</trkseg></trk></gpx>",
       "GPX ilegible: línea 3: una etiqueta se cierra con otro nombre o no se cierra; corrige el archivo o vuelve a "
       "exportarlo"},
      {"number.gpx", "<gpx>\n<wpt lat=\"1\" lon=\"2\"/>\n<wpt lat=\"4O.1\" lon=\"2\"/></gpx>",
       "GPX ilegible: línea 3: lat \"4O.1\" no es un número; escribe los grados con punto decimal, como 40.4168"},
      {"empty.gpx", "<gpx><metadata/></gpx>", "el GPX no tiene puntos"},
  };
  for (const auto& c : cases) {
    writeFileAtomic(dir + c.name, c.content).value();
    const CliRun run = cli({"route", "-gpx", dir + c.name, "40,-3"});
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, "morvane: " + dir + c.name + ": " + c.error + "\n");
  }
  // Files that cannot be read at all: the text names the path itself.
  makeDirs(dir + "rutas.gpx").value();
  const struct {
    std::string path, error;
  } unreadable[] = {
      {dir + "nada.gpx", "no existe el archivo " + dir + "nada.gpx; revisa la ruta y el nombre"},
      {dir + "empty.gpx/ruta.gpx", "no existe el archivo " + dir + "empty.gpx/ruta.gpx; revisa la ruta y el nombre"},
      {dir + "rutas.gpx", dir + "rutas.gpx es una carpeta; indica un archivo .gpx"},
  };
  for (const auto& c : unreadable) {
    const CliRun run = cli({"route", "-gpx", c.path, "40,-3"});
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.err, "morvane: " + c.error + "\n");
  }
}

// Track points of a short walk in Madrid; the route points and waypoints lie elsewhere and must
// never be sent.
const std::string kWalk = R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx xmlns="http://www.topografix.com/GPX/1/1" version="1.1">
  <wpt lat="48.8584" lon="2.2945"/>
  <rte><rtept lat="51.5007" lon="-0.1246"/><rtept lat="51.5014" lon="-0.1419"/></rte>
  <trk><trkseg>
    <trkpt lat="40.41680" lon="-3.70380"/>
    <trkpt lat="40.41716" lon="-3.70380"/>
  </trkseg><trkseg>
    <trkpt lat="40.41716" lon="-3.70333"/>
  </trkseg></trk>
</gpx>
)";

TEST_F(CliTest, DrivesTheSimulatedIphone) {
  std::vector<std::string> environment = env();
  SimApp app(port, environment);
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, 25s)) << app.process().output();
  const std::string iphone = "iPhone:    iPhone simulado (cable)\n";

  CliRun run = cli({"status"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, iphone + "ubicación: GPS real\n");

  // Both forms of set send exactly the point typed.
  run = cli({"set", "40.4168", "-3.7038"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, iphone + "ubicación: 40.416800, -3.703800\n");
  run = cli({"set", "41.3874, 2.1686"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, iphone + "ubicación: 41.387400, 2.168600\n");
  // The heartbeat may fall between the commands: its points lie within 1.5 m of the one held,
  // and are not the commands' own.
  constexpr double kNear = 1e-4;
  const auto beatOf = [&](const Json& p, double lat, double lon) {
    return std::abs(p["lat"].get<double>() - lat) < kNear && std::abs(p["lon"].get<double>() - lon) < kNear &&
           (p["lat"] != lat || p["lon"] != lon);
  };
  Json points = Json::array();
  for (const Json& p : app.records("locations", 2, 5s)) {
    if (!beatOf(p, 40.4168, -3.7038) && !beatOf(p, 41.3874, 2.1686)) points.push_back(p);
  }
  ASSERT_EQ(points.size(), 2u) << points.dump();
  EXPECT_EQ(points[0]["lat"], 40.4168);
  EXPECT_EQ(points[0]["lon"], -3.7038);
  EXPECT_EQ(points[1]["lat"], 41.3874);
  EXPECT_EQ(points[1]["lon"], 2.1686);
  EXPECT_EQ(cli({"status"}).out, iphone + "ubicación: 41.387400, 2.168600\n");

  // A walk from a GPX file at 36 km/h (10 m a step): only the track's points, leg after leg.
  writeFileAtomic(tmp.path() + "/walk.gpx", kWalk).value();
  run = cli({"route", "-speed", "36", "-gpx", tmp.path() + "/walk.gpx"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, iphone + "ubicación: en ruta, 0%\n");
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["routing"] == true && s["route_progress"] > 0; }, 10s));
  run = cli({"status"});
  EXPECT_TRUE(run.out.starts_with(iphone + "ubicación: en ruta, ")) << run.out;
  EXPECT_TRUE(run.out.ends_with("%\n")) << run.out;
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["routing"] == false; }, 20s));
  // What came after the second command's point, but for beats of that point before the walk.
  Json walk = Json::array();
  bool afterSets = false;
  for (const Json& p : app.records("locations", 0, 0ms)) {
    if (afterSets && !beatOf(p, 41.3874, 2.1686)) walk.push_back(p);
    afterSets = afterSets || (p["lat"] == 41.3874 && p["lon"] == 2.1686);
  }
  ASSERT_GE(walk.size(), 7u) << walk.dump();  // 40 m and 40 m at 10 m a step, both ends included
  // Within the jitter of the two legs' box, north first, then east.
  constexpr double kJitter = 3e-5;
  bool east = false;
  for (const Json& p : walk) {
    const double lat = p["lat"], lon = p["lon"];
    EXPECT_GE(lat, 40.41680 - kJitter);
    EXPECT_LE(lat, 40.41716 + kJitter);
    EXPECT_GE(lon, -3.70380 - kJitter);
    EXPECT_LE(lon, -3.70333 + kJitter);
    if (lon > -3.70370) east = true;
    if (east) {
      EXPECT_GT(lat, 40.41716 - kJitter) << "the second leg starts where the first ends";
    }
  }
  EXPECT_NEAR(walk.back()["lat"].get<double>(), 40.41716, kJitter);
  EXPECT_NEAR(walk.back()["lon"].get<double>(), -3.70333, kJitter);

  // A looping walk stopped from the terminal.
  run = cli({"route", "-loop", "40.4168,-3.7038", "40.4172,-3.7038"});
  EXPECT_EQ(run.status, 0) << run.err;
  run = cli({"stop"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with(iphone + "ubicación: 40.41")) << run.out;

  run = cli({"clear"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "iPhone:    sin conectar\nubicación: GPS real\n")
      << "the session closes with the real GPS given back";
  EXPECT_EQ(app.devsim("GET", "/devices/" + app.udid() + "/stops").size(), 1u);

  run = cli({"connect"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, iphone + "ubicación: GPS real\n");
}

}  // namespace
}  // namespace morvane
