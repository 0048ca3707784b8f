#include "base/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace morvane {
namespace {

// The shortest decimal digits that read back to v, and the decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading or trailing zeros, except "0" for zero
  int exp10 = 0;       // value = 0.d1d2d3... * 10^(exp10 + 1)
};

Digits shortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits.push_back(c);
  }
  d.exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string fixedForm(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exp10 < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp10 - 1), '0');
    out += d.digits;
  } else if (d.exp10 + 1 >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp10 + 1 - n), '0');
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.exp10 + 1));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.exp10 + 1));
  }
  return out;
}

std::string exponentForm(const Digits& d, int minExpDigits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += d.exp10 < 0 ? "e-" : "e+";
  std::string e = std::to_string(std::abs(d.exp10));
  if (static_cast<int>(e.size()) < minExpDigits) e.insert(0, static_cast<size_t>(minExpDigits) - e.size(), '0');
  return out + e;
}

}  // namespace

std::string formatJSONNumber(double v) {
  const double a = std::fabs(v);
  const Digits d = shortestDigits(v);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return exponentForm(d, 1);
  return fixedForm(d);
}

std::string formatLogNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const Digits d = shortestDigits(v);
  if (v != 0 && (d.exp10 < -4 || d.exp10 >= 6)) return exponentForm(d, 2);
  return fixedForm(d);
}

}  // namespace morvane

namespace morvane {

std::optional<double> parseDecimal(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const size_t whole = digits();
  size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    fraction = digits();
  }
  if (whole == 0 && fraction == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // from_chars takes no leading '+'.
  const std::string_view text = s.front() == '+' ? s.substr(1) : s;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace morvane
