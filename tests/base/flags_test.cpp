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
    set.intFlag(&port, "port", 8765, "puerto local de la interfaz");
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
      {{"-nope"}, FlagSet::Outcome::Bad, "flag provided but not defined: -nope"},
      {{"-port"}, FlagSet::Outcome::Bad, "flag needs an argument: -port"},
      {{"-port", "x"}, FlagSet::Outcome::Bad, "invalid value \"x\" for flag -port: parse error"},
      {{"-port", "99999999999999999999"},
       FlagSet::Outcome::Bad,
       "invalid value \"99999999999999999999\" for flag -port: value out of range"},
      {{"-v=maybe"}, FlagSet::Outcome::Bad, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, FlagSet::Outcome::Bad, "bad flag syntax: ---v"},
      {{"-=1"}, FlagSet::Outcome::Bad, "bad flag syntax: -=1"},
      {{"-speed", "fast"}, FlagSet::Outcome::Bad, "invalid value \"fast\" for flag -speed: parse error"},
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
            "Usage of morvane:\n"
            "  -name string\n    \tnombre\n"
            "  -no-open\n    \tno abrir el navegador\n"
            "  -port int\n    \tpuerto local de la interfaz (default 8765)\n"
            "  -speed float\n    \tvelocidad (default 5)\n"
            "  -v\tlog detallado\n");
}

}  // namespace
}  // namespace morvane
