#pragma once
// Wire bytes written as hex, the way protocol notes and captures show them ("00 f0 00 00 …").

#include <cctype>
#include <string>
#include <string_view>

namespace morvane::testing {

inline std::string hex(std::string_view text) {
  std::string out;
  int high = -1;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace morvane::testing
