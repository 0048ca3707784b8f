#include "base/duration_text.hpp"

#include <fmt/format.h>

namespace morvane {

std::string durationText(std::chrono::milliseconds d) {
  long long ms = d.count();
  if (ms == 0) return "0s";
  std::string out;
  if (ms < 0) {
    out += '-';
    ms = -ms;
  }
  if (ms < 1000) return out + fmt::format("{}ms", ms);
  const long long hours = ms / 3'600'000;
  const long long minutes = ms / 60'000 % 60;
  if (hours > 0) out += fmt::format("{}h", hours);
  if (hours > 0 || minutes > 0) out += fmt::format("{}m", minutes);
  out += std::to_string(ms / 1000 % 60);
  if (long long frac = ms % 1000; frac != 0) {
    std::string digits = fmt::format("{:03}", frac);
    digits.erase(digits.find_last_not_of('0') + 1);
    out += '.';
    out += digits;
  }
  return out + "s";
}

}  // namespace morvane
