#pragma once
// The system's text for an errno value, written in lower case as the rest of an error line.

#include <cctype>
#include <cstring>
#include <string>

namespace morvane {

inline std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace morvane
