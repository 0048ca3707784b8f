#include "shell/cli_args.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "shell/cli.hpp"
#include "shell/cli_client.hpp"

namespace morvane {
namespace {

TEST(CliArgs, LatLon) {
  const struct {
    std::vector<std::string> args;
    double lat, lon;
    std::string error;
  } cases[] = {
      {{"40.4168,-3.7038"}, 40.4168, -3.7038, ""},
      {{"40.4168", "-3.7038"}, 40.4168, -3.7038, ""},
      {{"40.4168, -3.7038"}, 40.4168, -3.7038, ""},
      {{" +4e1 ,\t-.5 "}, 40, -0.5, ""},
      {{"90,-180"}, 90, -180, ""},
      {{"-90", "180"}, -90, 180, ""},
      {{"90.000001,0"}, 0, 0, "\"90.000001,0\" está fuera de rango"},
      {{"0,180.1"}, 0, 0, "\"0,180.1\" está fuera de rango"},
      {{"40,", "-3"}, 0, 0, "\"40,,-3\" no es lat,lon"},
      {{"40"}, 0, 0, "\"40\" no es lat,lon"},
      {{"inf,0"}, 0, 0, "\"inf,0\" no es lat,lon"},
      {{"0x10,0"}, 0, 0, "\"0x10,0\" no es lat,lon"},
      {{"1e999,0"}, 0, 0, "\"1e999,0\" no es lat,lon"},
      {{"0,1e308"}, 0, 0, "\"0,1e308\" está fuera de rango"},
      {{"nan,0"}, 0, 0, "\"nan,0\" no es lat,lon"},
      {{"4 0,1"}, 0, 0, "\"4 0,1\" no es lat,lon"},
      {{"\"a\\b\n,1"}, 0, 0, "\"\\\"a\\\\b\\n,1\" no es lat,lon"},
      {{}, 0, 0, "set necesita latitud y longitud"},
      {{"1", "2", "3"}, 0, 0, "set necesita latitud y longitud"},
  };
  for (const auto& c : cases) {
    auto got = parseLatLonArgs(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(got->lat, c.lat);
      EXPECT_EQ(got->lon, c.lon);
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(CliArgs, Walk) {
  const std::string forms = "grados (0 = norte, 90 = este) o n, ne, e, se, s, so, o, no";
  const struct {
    std::vector<std::string> args;
    double heading, speed;
    std::string error;
  } cases[] = {
      {{"90"}, 90, 5, ""},
      {{"-speed", "12", "45.5"}, 45.5, 12, ""},
      {{"--", "-90"}, 270, 5, ""},
      {{"720"}, 0, 5, ""},
      {{"359.5"}, 359.5, 5, ""},
      {{"N"}, 0, 5, ""},
      {{"Norte"}, 0, 5, ""},
      {{"ne"}, 45, 5, ""},
      {{"ESTE"}, 90, 5, ""},
      {{"se"}, 135, 5, ""},
      {{"sur"}, 180, 5, ""},
      {{"so"}, 225, 5, ""},
      {{"SW"}, 225, 5, ""},
      {{"w"}, 270, 5, ""},
      {{"oeste"}, 270, 5, ""},
      {{"No"}, 315, 5, ""},
      {{"nw"}, 315, 5, ""},
      {{"-speed=500", "s"}, 180, 500, ""},
      {{}, 0, 0, "walk necesita un rumbo: " + forms},
      {{"n", "e"}, 0, 0, "walk necesita un rumbo: " + forms},
      {{"nne"}, 0, 0, "\"nne\" no es un rumbo: escribe " + forms},
      {{"inf"}, 0, 0, "\"inf\" no es un rumbo: escribe " + forms},
      {{"90°"}, 0, 0, "\"90°\" no es un rumbo: escribe " + forms},
      {{"-90"}, 0, 0, "la opción -90 no existe; un número negativo va después de --"},
      {{"-speed", "0", "n"}, 0, 0, "la velocidad tiene que ser mayor que 0"},
      {{"-speed", "500.1", "n"}, 0, 0, "la velocidad no puede pasar de 500 km/h"},
      {{"-loop", "n"}, 0, 0, "la opción -loop no existe"},
  };
  for (const auto& c : cases) {
    auto got = parseWalkArgs(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.args.back() << ": " << got.error().text();
      EXPECT_EQ(got->headingDeg, c.heading) << c.args.back();
      EXPECT_EQ(got->speedKmh, c.speed) << c.args.back();
    } else {
      ASSERT_FALSE(got) << c.error;
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(CliArgs, PortFromTheEnvironment) {
  // Whatever cannot be a port (past 65535 no application can listen either) means the default.
  const struct {
    const char* value;  // nullptr: unset
    int64_t port;
  } cases[] = {
      {nullptr, 8765},
      {"9000", 9000},
      {"+9000", 9000},
      {"0", 8765},
      {"-1", 8765},
      {"puerto", 8765},
      {" 9000", 8765},
      {"9000 ", 8765},
      {"0x2000", 8765},
      {"65535", 65535},
      {"65536", 8765},
      {"99999999", 8765},
      {"99999999999999999999", 8765},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("MORVANE_PORT", c.value, 1);
    else
      ::unsetenv("MORVANE_PORT");
    EXPECT_EQ(clientPort(), c.port) << (c.value ? c.value : "unset");
  }
}

TEST(CliArgs, StateLines) {
  Device phone{"u", "  iPhone de Ana ", "iPhone15,2", "17.4", "wifi"};
  auto lines = [](State s) {
    std::ostringstream out;
    printState(out, s);
    return out.str();
  };
  State s;
  EXPECT_EQ(lines(s), "iPhone:    sin conectar\nubicación: GPS real\n");
  s.error = "ningun iPhone accesible";
  EXPECT_EQ(lines(s), "iPhone:    sin conectar\nmotivo:    ningun iPhone accesible\nubicación: GPS real\n");
  s = State{};
  s.connected = true;
  s.device = phone;
  s.location = std::array{40.4168, -3.7038};
  EXPECT_EQ(lines(s), "iPhone:    iPhone de Ana (Wi-Fi)\nubicación: 40.416800, -3.703800\n");
  s.device->link = "cable";
  s.routing = true;
  s.routeProgress = 0.426;
  EXPECT_EQ(lines(s), "iPhone:    iPhone de Ana (cable)\nubicación: en ruta, 43%\n");
  s.routeProgress = 1;
  EXPECT_EQ(lines(s), "iPhone:    iPhone de Ana (cable)\nubicación: en ruta, 100%\n");
  s.paused = true;
  EXPECT_EQ(lines(s), "iPhone:    iPhone de Ana (cable)\nubicación: ruta en pausa, 100%\n");
  s = State{};
  s.connected = true;
  s.device = phone;
  s.device->link = "cable";
  s.location = std::array{40.4168, -3.7038};
  s.walking = true;
  s.heading = 89.6;
  EXPECT_EQ(lines(s), "iPhone:    iPhone de Ana (cable)\nubicación: caminando, rumbo 90°, en 40.416800, -3.703800\n");
}

TEST(CliArgs, CommandWordsDecideTheRole) {
  const struct {
    std::vector<std::string> args;
    bool cli;
  } cases[] = {
      {{"morvane", "status"}, true},    {{"morvane", "autostart", "on"}, true},
      {{"morvane", "help"}, true},      {{"morvane"}, false},
      {{"morvane", "Status"}, false},   {{"morvane", "-v", "status"}, false},
      {{"morvane", "foo"}, false},      {{"morvane", "sta"}, false},
      {{"morvane", "walk", "n"}, true}, {{"morvane", "pause"}, true},
      {{"morvane", "resume"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(isCLI(c.args), c.cli) << c.args.back();
}

}  // namespace
}  // namespace morvane
