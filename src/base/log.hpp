#pragma once
// The process-wide logger: one logfmt record per line on standard error,
//   time=2026-12-15T11:51:22.123+01:00 level=INFO msg="interfaz disponible" url=http://…
// Attributes follow in the order given. Values with blanks, quotes, '=' or control characters are
// quoted. Each record leaves in a single write, so lines of concurrent tasks never interleave.

#include <concepts>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane::log {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

struct Attr {
  Attr(std::string_view k, std::string_view v) : key(k), value(v) {}
  Attr(std::string_view k, const char* v) : key(k), value(v) {}
  Attr(std::string_view k, const std::string& v) : key(k), value(v) {}
  Attr(std::string_view k, const Error& e) : key(k), value(e.text()) {}
  Attr(std::string_view k, bool v) : key(k), value(v ? "true" : "false") {}
  Attr(std::string_view k, std::integral auto v) : key(k), value(std::to_string(v)) {}
  Attr(std::string_view k, double v);

  std::string key;
  std::string value;
};

using Attrs = std::initializer_list<Attr>;

// The lowest level written; Info unless the program is started with -v.
void setLevel(Level level);
bool enabled(Level level);

// Where finished lines go; by default one write(2) to standard error. Tests capture lines here.
using Sink = std::function<void(std::string_view line)>;
void setSink(Sink sink);  // an empty Sink restores standard error

// The last kRecentLines records of every level, debug included whatever the level shown, oldest
// first and without their line feeds: what a diagnostics report carries.
inline constexpr size_t kRecentLines = 200;
std::vector<std::string> recentLines();

void write(Level level, std::string_view msg, Attrs attrs = {});
inline void debug(std::string_view msg, Attrs attrs = {}) {
  write(Level::Debug, msg, attrs);
}
inline void info(std::string_view msg, Attrs attrs = {}) {
  write(Level::Info, msg, attrs);
}
inline void warn(std::string_view msg, Attrs attrs = {}) {
  write(Level::Warn, msg, attrs);
}
inline void error(std::string_view msg, Attrs attrs = {}) {
  write(Level::Error, msg, attrs);
}

// One record without its trailing line feed; exposed for tests of the layout.
std::string formatRecord(std::string_view time, Level level, std::string_view msg, Attrs attrs);

}  // namespace morvane::log
