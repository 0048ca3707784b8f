#include "base/flags.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

struct AppFlags {
  FlagSet set{"morvane"};
  int64_t port = 0;
  bool verbose = false, noOpen = false;
  std::string name;
  double speed = 0;
  AppFlags() {
    set.intFlag(&port, "port", 8765, "puerto local de la interfaz", {1, 65535});
    set.boolFlag(&verbose, "v", false, "log detallado");
    set.boolFlag(&noOpen, "no-open", false, "no abrir el navegador");
    set.stringFlag(&name, "name", "", "nombre");
    set.floatFlag(&speed, "speed", 5, "velocidad");
  }
};

TEST(Flags, Grammar) {
  const struct {
    std::vector<std::string> args;
    int64_t port;
    bool verbose, noOpen;
    std::vector<std::string> rest;
  } cases[] = {
      {{}, 8765, false, false, {}},
      {{"-port", "9000"}, 9000, false, false, {}},
      {{"--port=9001", "-v"}, 9001, true, false, {}},
      {{"-v=false", "--no-open"}, 8765, false, true, {}},
      {{"-port", "0x10"}, 16, false, false, {}},
      {{"-port=65535", "--speed", "-2.5e-1"}, 65535, false, false, {}},
      {{"-v", "status", "-port", "1"}, 8765, true, false, {"status", "-port", "1"}},
      {{"foo", "-v"}, 8765, false, false, {"foo", "-v"}},
      {{"-v", "--", "-port"}, 8765, true, false, {"-port"}},
      {{"-", "-v"}, 8765, false, false, {"-", "-v"}},
  };
  for (const auto& c : cases) {
    AppFlags f;
    ASSERT_EQ(f.set.parse(c.args), FlagSet::Outcome::Parsed) << f.set.message();
    EXPECT_EQ(f.port, c.port);
    EXPECT_EQ(f.verbose, c.verbose);
    EXPECT_EQ(f.noOpen, c.noOpen);
    EXPECT_EQ(f.set.rest(), c.rest);
  }
}

TEST(Flags, ErrorsAndHelp) {
  const struct {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string message;
  } cases[] = {
      {{"-h"}, FlagSet::Outcome::Help, ""},
      {{"--help"}, FlagSet::Outcome::Help, ""},
      {{"-nope"}, FlagSet::Outcome::Bad, "la opción -nope no existe"},
      {{"-40,3"}, FlagSet::Outcome::Bad, "la opción -40,3 no existe; un número negativo va después de --"},
      {{"-.5"}, FlagSet::Outcome::Bad, "la opción -.5 no existe; un número negativo va después de --"},
      {{"-port"}, FlagSet::Outcome::Bad, "falta el valor de -port: escribe -port valor o -port=valor"},
      {{"-port", "x"}, FlagSet::Outcome::Bad, "-port espera un número entero, no \"x\""},
      {{"-port", "1.5"}, FlagSet::Outcome::Bad, "-port espera un número entero, no \"1.5\""},
      // The range is the flag's own: beyond it, or beyond any integer, reads alike.
      {{"-port", "0"}, FlagSet::Outcome::Bad, "-port espera un número entero entre 1 y 65535, no \"0\""},
      {{"-port=-1"}, FlagSet::Outcome::Bad, "-port espera un número entero entre 1 y 65535, no \"-1\""},
      {{"-port", "65536"}, FlagSet::Outcome::Bad, "-port espera un número entero entre 1 y 65535, no \"65536\""},
      {{"-port", "99999999999999999999"},
       FlagSet::Outcome::Bad,
       "-port espera un número entero entre 1 y 65535, no \"99999999999999999999\""},
      {{"-v=maybe"}, FlagSet::Outcome::Bad, "-v espera true o false, no \"maybe\""},
      {{"---v"},
       FlagSet::Outcome::Bad,
       "\"---v\" no es una opción bien escrita: escribe -nombre, -nombre valor o -nombre=valor"},
      {{"-=1"},
       FlagSet::Outcome::Bad,
       "\"-=1\" no es una opción bien escrita: escribe -nombre, -nombre valor o -nombre=valor"},
      {{"-speed", "fast"}, FlagSet::Outcome::Bad, "-speed espera un número (por ejemplo 2.5), no \"fast\""},
      // No float flag of this program has a use for numbers without a JSON form.
      {{"-speed", "inf"}, FlagSet::Outcome::Bad, "-speed espera un número (por ejemplo 2.5), no \"inf\""},
      {{"-speed=NaN"}, FlagSet::Outcome::Bad, "-speed espera un número (por ejemplo 2.5), no \"NaN\""},
      {{"-speed", "1e400"}, FlagSet::Outcome::Bad, "-speed espera un número (por ejemplo 2.5), no \"1e400\""},
      {{"-speed", "0x1p3"}, FlagSet::Outcome::Bad, "-speed espera un número (por ejemplo 2.5), no \"0x1p3\""},
  };
  for (const auto& c : cases) {
    AppFlags f;
    EXPECT_EQ(f.set.parse(c.args), c.outcome) << c.args[0];
    EXPECT_EQ(f.set.message(), c.message);
  }
}

TEST(Flags, UsageListsEveryFlagSortedWithDefaults) {
  AppFlags f;
  EXPECT_EQ(f.set.usage(),
            "Opciones de morvane:\n"
            "  -name texto\n    \tnombre\n"
            "  -no-open\n    \tno abrir el navegador\n"
            "  -port entero\n    \tpuerto local de la interfaz (de 1 a 65535, por defecto 8765)\n"
            "  -speed número\n    \tvelocidad (por defecto 5)\n"
            "  -v\tlog detallado\n");
}

}  // namespace
}  // namespace morvane
