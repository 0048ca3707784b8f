#include "diag/redact.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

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

bool isAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether `text` starts with `shape`, where 'h' stands for one hex digit and any other character
// for itself.
bool startsWithShape(std::string_view text, std::string_view shape) {
  if (text.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'h' ? !isHex(text[i]) : text[i] != shape[i]) return false;
  }
  return true;
}

// UDIDs of both shapes, UUIDs and hardware (Wi-Fi) addresses.
constexpr std::string_view kIdentifierShapes[] = {
    "hhhhhhhh-hhhh-hhhh-hhhh-hhhhhhhhhhhh",
    "hhhhhhhh-hhhhhhhhhhhhhhhh",
    "hhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhhh",
    "hh:hh:hh:hh:hh:hh",
};

// The length of the identifier that starts `text`, as a whole word only, so that a longer hex run
// is not half-replaced; 0 when there is none.
size_t identifierAt(std::string_view text) {
  for (std::string_view shape : kIdentifierShapes) {
    if (startsWithShape(text, shape) && (text.size() == shape.size() || !isAsciiAlnum(text[shape.size()])))
      return shape.size();
  }
  return 0;
}

std::string replaceIdentifiers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const bool wordStart = i == 0 || !isAsciiAlnum(text[i - 1]);
    if (const size_t length = wordStart ? identifierAt(text.substr(i)) : 0) {
      out += "[identificador omitido]";
      i += length;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The length of the decimal number ("-12.345", digits on both sides of the point) that starts
// `text`, or 0.
size_t decimalAt(std::string_view text) {
  size_t i = text.starts_with('-') ? 1 : 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (!digits() || i >= text.size() || text[i] != '.') return 0;
  ++i;
  return digits() ? i : 0;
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
  return replaceIdentifiers(out);
}

double coarseDegrees(double degrees) {
  return std::round(degrees * 1000) / 1000;
}

std::string coarsenCoordinates(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size();) {
    const bool keyStart = i == 0 || !(isAsciiAlnum(line[i - 1]) || line[i - 1] == '_');
    const std::string_view rest = line.substr(i);
    if (keyStart && (rest.starts_with("lat=") || rest.starts_with("lon="))) {
      const std::string_view number = rest.substr(4);
      double degrees = 0;
      if (const size_t length = decimalAt(number);
          length > 0 && std::from_chars(number.data(), number.data() + length, degrees).ec == std::errc()) {
        out += rest.substr(0, 4);
        out += fmt::format("{:.3f}", coarseDegrees(degrees));
        i += 4 + length;
        continue;
      }
    }
    out += line[i++];
  }
  return out;
}

}  // namespace morvane::diag
