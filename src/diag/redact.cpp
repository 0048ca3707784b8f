#include "diag/redact.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <regex>

namespace morvane::diag {
namespace {

constexpr std::string_view kPemStart = "-----BEGIN";
constexpr std::string_view kPemEnd = "-----END";
constexpr std::string_view kPemMark = "[bloque PEM omitido]";

// Up to the end of the "-----END …-----" line that closes a block, or to the end of the text
// when the block is cut short: half a key is still a secret.
std::string removePemBlocks(std::string_view text) {
  std::string out;
  for (;;) {
    const size_t begin = text.find(kPemStart);
    if (begin == std::string_view::npos) break;
    out += text.substr(0, begin);
    out += kPemMark;
    const size_t end = text.find(kPemEnd, begin);
    if (end == std::string_view::npos) return out;
    const size_t close = text.find("-----", end + kPemEnd.size());
    text.remove_prefix(close == std::string_view::npos ? text.size() : close + 5);
  }
  out += text;
  return out;
}

std::string replaceEvery(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what)) {
    out += text.substr(0, at);
    out += with;
    text.remove_prefix(at + what.size());
  }
  out += text;
  return out;
}

// Whole words only, so that a longer hex run is not half-replaced: UDIDs of both shapes, UUIDs
// and hardware (Wi-Fi) addresses.
const std::regex& identifierShapes() {
  static const std::regex shapes(
      "(^|[^0-9A-Za-z])"
      "([0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"
      "|[0-9A-Fa-f]{8}-[0-9A-Fa-f]{16}"
      "|[0-9A-Fa-f]{40}"
      "|[0-9A-Fa-f]{2}(?::[0-9A-Fa-f]{2}){5})"
      "(?![0-9A-Za-z])");
  return shapes;
}

}  // namespace

std::string shortUdid(std::string_view udid) {
  if (udid.size() <= 8) return std::string(udid);
  return std::string(udid.substr(0, 4)) + "…" + std::string(udid.substr(udid.size() - 4));
}

std::string redactSecrets(std::string_view text, const std::vector<std::string>& udids) {
  std::string out = removePemBlocks(text);
  for (const std::string& udid : udids) {
    if (!udid.empty()) out = replaceEvery(out, udid, shortUdid(udid));
  }
  return std::regex_replace(out, identifierShapes(), "$1[identificador omitido]");
}

double coarseDegrees(double degrees) {
  return std::round(degrees * 1000) / 1000;
}

std::string coarsenCoordinates(std::string_view line) {
  static const std::regex coordinate("(^|[^0-9A-Za-z_])(lat|lon)=(-?[0-9]+\\.[0-9]+)");
  std::string out;
  auto tail = line.begin();
  for (std::regex_iterator<std::string_view::const_iterator> m(line.begin(), line.end(), coordinate), end; m != end;
       ++m) {
    const auto& number = (*m)[3];
    double degrees = 0;
    if (std::from_chars(&*number.first, &*number.first + number.length(), degrees).ec != std::errc()) continue;
    out.append(tail, number.first);
    out += fmt::format("{:.3f}", coarseDegrees(degrees));
    tail = number.second;
  }
  out.append(tail, line.end());
  return out;
}

}  // namespace morvane::diag
