/*
 * Formats milliseconds as text by splitting off hours, minutes, seconds and a trimmed fraction;
 * negative values recurse once with the sign in front.
 */
#include "native/duration_text.hpp"

#include <fmt/format.h>

namespace morvane {

std::string durationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms < 0) return "-" + durationText(std::chrono::milliseconds(-ms));
  if (ms == 0) return "0s";
  if (ms < 1000) return fmt::format("{}ms", ms);
  std::string out;
  const long long hours = ms / 3'600'000;
  const long long minutes = ms / 60'000 % 60;
  if (hours > 0) out += fmt::format("{}h", hours);
  // Zero minutes are kept after hours: 3,600,000 ms gives "1h0m0s".
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += std::to_string(ms / 1000 % 60);
  if (long long frac = ms % 1000; frac != 0) {
    // Padding keeps the place value: 1050 ms leaves 50, "050", then "05", giving "1.05s".
    std::string digits = fmt::format("{:03}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += "." + digits;
  }
  return out + "s";
}

}  // namespace morvane
