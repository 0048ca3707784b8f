#include "shell/cli_route_args.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

const std::vector<std::array<double, 2>> kTwoPoints = {{40, -3}, {41, -3.5}};
const std::string kPlain = R"({"points":[[40,-3],[41,-3.5]],"speed_kmh":5,"loop":false)";

TEST(CliRouteArgs, OnlyTheOptionsGivenAreSent) {
  const struct {
    std::vector<std::string> args;
    std::vector<double> times;
    std::string body;
  } cases[] = {
      {{"40,-3"}, {}, kPlain + "}"},
      {{"-loop", "-speed", "12.5"}, {}, R"({"points":[[40,-3],[41,-3.5]],"speed_kmh":12.5,"loop":true})"},
      {{"-circuit"}, {}, kPlain + R"(,"circuit":true})"},
      {{"-circuit=false"}, {}, kPlain + "}"},
      {{"-vary", "0"}, {}, kPlain + R"(,"speed_variation":0})"},
      {{"-vary=50", "-circuit"}, {}, kPlain + R"(,"circuit":true,"speed_variation":50})"},
      {{"-gpx", "a.gpx", "-gpx-times"}, {0, 12.5}, kPlain + R"(,"times":[0,12.5]})"},
      {{"-gpx", "a.gpx", "-gpx-times", "-time-scale", "1"}, {0, 1}, kPlain + R"(,"times":[0,1],"time_scale":1})"},
      {{"-gpx", "a.gpx", "-gpx-times", "-time-scale", "0.1", "-loop"},
       {0, 1},
       R"({"points":[[40,-3],[41,-3.5]],"speed_kmh":5,"loop":true,"times":[0,1],"time_scale":0.1})"},
  };
  for (const auto& c : cases) {
    auto got = parseRouteArgs(c.args);
    ASSERT_TRUE(got) << c.body << ": " << got.error().text();
    EXPECT_EQ(routeBody(*got, kTwoPoints, c.times), c.body);
  }
}

TEST(CliRouteArgs, OptionsThatDoNotGoTogetherOrOutOfRange) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"-loop", "-circuit"}, "elige -loop o -circuit, no los dos"},
      {{"-vary", "50.01"}, "-vary tiene que estar entre 0 y 50 (por ciento)"},
      {{"-vary=-1"}, "-vary tiene que estar entre 0 y 50 (por ciento)"},
      {{"-vary", "mucho"}, "-vary espera un número (por ejemplo 2.5), no \"mucho\""},
      {{"-gpx-times", "40,-3", "41,-3"}, "-gpx-times necesita un archivo: añade -gpx archivo.gpx"},
      {{"-gpx", "a.gpx", "-gpx-times", "-vary", "10"},
       "-vary no va con -gpx-times: el ritmo lo marcan las horas del GPX; quita una de las dos"},
      {{"-gpx", "a.gpx", "-gpx-times", "40,-3"},
       "con -gpx-times los puntos salen solo del GPX; quita los puntos sueltos"},
      {{"-time-scale", "2", "40,-3", "41,-3"}, "-time-scale solo vale con -gpx-times"},
      {{"-gpx", "a.gpx", "-time-scale=1"}, "-time-scale solo vale con -gpx-times"},
      {{"-gpx", "a.gpx", "-gpx-times", "-time-scale", "0.09"}, "-time-scale tiene que estar entre 0.1 y 100"},
      {{"-gpx", "a.gpx", "-gpx-times", "-time-scale", "100.5"}, "-time-scale tiene que estar entre 0.1 y 100"},
      {{"-gpx", "a.gpx", "-gpx-times", "-time-scale", "0"}, "-time-scale tiene que estar entre 0.1 y 100"},
      {{"-speed", "0", "-gpx", "falta.gpx"}, "la velocidad tiene que ser mayor que 0"},
  };
  for (const auto& c : cases) {
    auto got = parseRouteArgs(c.args);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace morvane
