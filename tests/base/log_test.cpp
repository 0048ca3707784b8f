#include "base/log.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

namespace morvane::log {
namespace {

TEST(Log, RecordLayoutAndQuoting) {
  const std::string line = formatRecord("2026-12-15T11:51:22.123+01:00", Level::Info, "interfaz disponible",
                                        {{"url", "http://127.0.0.1:8765/"},
                                         {"err", Error("listen tcp: address already in use")},
                                         {"lat", 40.4168},
                                         {"n", 3},
                                         {"q", "a\"b=c"},
                                         {"empty", ""},
                                         {"ok", true}});
  EXPECT_EQ(line,
            "time=2026-12-15T11:51:22.123+01:00 level=INFO msg=\"interfaz disponible\" url=http://127.0.0.1:8765/ "
            "err=\"listen tcp: address already in use\" lat=40.4168 n=3 q=\"a\\\"b=c\" empty=\"\" ok=true");
  EXPECT_EQ(formatRecord("t", Level::Warn, "cerrando", {}), "time=t level=WARN msg=cerrando");
  EXPECT_EQ(formatRecord("t", Level::Error, "x", {{"m", "línea\nnueva"}}),
            "time=t level=ERROR msg=x m=\"línea\\nnueva\"");
}

TEST(Log, LevelFilterAndOneLinePerRecord) {
  std::vector<std::string> lines;
  setSink([&](std::string_view l) { lines.emplace_back(l); });
  setLevel(Level::Info);
  debug("oculto");
  info("visible", {{"dir", "/tmp/x"}});
  setLevel(Level::Debug);
  debug("ahora sí");
  setLevel(Level::Info);
  setSink({});
  ASSERT_EQ(lines.size(), 2u);
  const std::regex re(
      R"(time=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d) level=INFO msg=visible dir=/tmp/x\n)");
  EXPECT_TRUE(std::regex_match(lines[0], re)) << lines[0];
  EXPECT_NE(lines[1].find("level=DEBUG msg=\"ahora sí\""), std::string::npos);
}

// The ring keeps hidden debug records and only the newest kRecentLines, oldest first.
TEST(Log, RecentLinesKeepTheNewestOfEveryLevel) {
  setSink([](std::string_view) {});
  setLevel(Level::Info);
  debug("oculto pero guardado", {{"paso", "tunel"}});
  for (size_t i = 0; i < kRecentLines; ++i) info("relleno", {{"n", i}});
  debug("ultimo oculto");
  setSink({});
  const std::vector<std::string> lines = recentLines();
  ASSERT_EQ(lines.size(), kRecentLines);
  EXPECT_TRUE(lines.front().ends_with("level=INFO msg=relleno n=1")) << lines.front();
  EXPECT_TRUE(lines.back().ends_with("level=DEBUG msg=\"ultimo oculto\"")) << lines.back();
  EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) { return l.contains("oculto pero"); }));
  EXPECT_TRUE(std::ranges::none_of(lines, [](const std::string& l) { return l.ends_with('\n'); }));
}

}  // namespace
}  // namespace morvane::log
