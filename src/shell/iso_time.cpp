#include "shell/iso_time.hpp"

#include <chrono>
#include <cstdint>

#include "base/number.hpp"

namespace morvane {
namespace {

// Reads exactly `digits` decimal digits at `at`, moving past them.
std::optional<int> fixedDigits(std::string_view text, size_t& at, size_t digits) {
  if (text.size() - at < digits) return std::nullopt;
  int v = 0;
  for (size_t end = at + digits; at < end; ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    v = v * 10 + (text[at] - '0');
  }
  return v;
}

// Reads `sep` at `at`, moving past it.
bool literal(std::string_view text, size_t& at, char sep) {
  if (at >= text.size() || text[at] != sep) return false;
  ++at;
  return true;
}

// The seconds east of UTC that the text after the time of day says: "Z", "+hh:mm" or "-hh:mm".
std::optional<int> utcOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-')) return std::nullopt;
  size_t at = 1;
  const auto h = fixedDigits(zone, at, 2);
  if (!h || !literal(zone, at, ':')) return std::nullopt;
  const auto m = fixedDigits(zone, at, 2);
  if (!m || *h > 23 || *m > 59) return std::nullopt;
  return (zone[0] == '-' ? -1 : 1) * (*h * 3600 + *m * 60);
}

}  // namespace

std::optional<double> parseISOTime(std::string_view text) {
  size_t at = 0;
  const auto year = fixedDigits(text, at, 4);
  if (!year || !literal(text, at, '-')) return std::nullopt;
  const auto month = fixedDigits(text, at, 2);
  if (!month || !literal(text, at, '-')) return std::nullopt;
  const auto day = fixedDigits(text, at, 2);
  if (!day || !literal(text, at, 'T')) return std::nullopt;
  const auto hour = fixedDigits(text, at, 2);
  if (!hour || !literal(text, at, ':')) return std::nullopt;
  const auto minute = fixedDigits(text, at, 2);
  if (!minute || !literal(text, at, ':')) return std::nullopt;
  const auto second = fixedDigits(text, at, 2);
  if (!second) return std::nullopt;

  double fraction = 0;
  if (at < text.size() && text[at] == '.') {
    const size_t start = at++;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == start + 1) return std::nullopt;
    fraction = parseDecimal(text.substr(start, at - start)).value_or(0);
  }
  const auto offset = utcOffset(text.substr(at));
  if (!offset) return std::nullopt;

  using namespace std::chrono;
  const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                            std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  const int64_t days = sys_days(date).time_since_epoch().count();
  return static_cast<double>(days * 86400 + *hour * 3600 + *minute * 60 + *second - *offset) + fraction;
}

}  // namespace morvane
