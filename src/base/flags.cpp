#include "base/flags.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/number.hpp"
#include "base/text.hpp"

namespace morvane {
namespace {

Result<bool> parseBool(const std::string& s) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return true;
  for (const char* f : kFalse)
    if (s == f) return false;
  return fail("parse error");
}

// Integers with an optional sign and base prefix (0x, 0o, 0b, or a leading 0 for octal),
// underscores allowed only together with a prefix, as the usual grammar has it.
Result<int64_t> parseInt(std::string s) {
  if (s.empty()) return fail("parse error");
  bool neg = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') neg = s[0] == '-', i = 1;
  int base = 10;
  if (s.size() - i > 1 && s[i] == '0') {
    const char p = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i + 1])));
    if (p == 'x')
      base = 16, i += 2;
    else if (p == 'o')
      base = 8, i += 2;
    else if (p == 'b')
      base = 2, i += 2;
    else
      base = 8, i += 1;
  }
  std::string digits;
  for (; i < s.size(); ++i) {
    if (s[i] == '_' && base != 10) continue;
    digits += s[i];
  }
  if (digits.empty()) return fail("parse error");
  for (char c : digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                  : std::isalpha(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                                : 99;
    if (d >= base) return fail("parse error");
  }
  errno = 0;
  const unsigned long long u = std::strtoull(digits.c_str(), nullptr, base);
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (errno == ERANGE || u > limit) return fail("value out of range");
  return neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
}

Result<double> parseFloat(const std::string& s) {
  if (s.empty() || std::isspace(static_cast<unsigned char>(s[0]))) return fail("parse error");
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return fail("parse error");
  if (errno == ERANGE && v != 0) return fail("value out of range");
  return v;
}

}  // namespace

void FlagSet::boolFlag(bool* v, std::string name, bool def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), def ? "true" : "false", v});
}

void FlagSet::intFlag(int64_t* v, std::string name, int64_t def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), std::to_string(def), v});
}

void FlagSet::floatFlag(double* v, std::string name, double def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), formatLogNumber(def), v});
}

void FlagSet::stringFlag(std::string* v, std::string name, std::string def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), def, v});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Status FlagSet::set(Flag& f, const std::string& value) {
  return std::visit(
      [&](auto* target) -> Status {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, bool>) {
          auto v = parseBool(value);
          if (!v) return fail(v.error());
          *target = *v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          auto v = parseInt(value);
          if (!v) return fail(v.error());
          *target = *v;
        } else if constexpr (std::is_same_v<T, double>) {
          auto v = parseFloat(value);
          if (!v) return fail(v.error());
          *target = *v;
        } else {
          *target = value;
        }
        return {};
      },
      f.target);
}

FlagSet::Outcome FlagSet::bad(std::string msg) {
  message_ = std::move(msg);
  return Outcome::Bad;
}

FlagSet::Outcome FlagSet::parse(const std::vector<std::string>& args) {
  rest_.clear();
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad("bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "help" || name == "h") return Outcome::Help;
      return bad("flag provided but not defined: -" + name);
    }
    if (std::holds_alternative<bool*>(f->target)) {
      if (!hasValue) value = "true";
      if (auto st = set(*f, value); !st) {
        return bad(fmt::format("invalid boolean value {} for -{}: {}", quoted(value), name, st.error().text()));
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return bad("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (auto st = set(*f, value); !st) {
      return bad(fmt::format("invalid value {} for flag -{}: {}", quoted(value), name, st.error().text()));
    }
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Outcome::Parsed;
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const Flag* f : sorted) {
    // The type shown after the name, and the value that counts as "no default worth showing".
    const auto [type, zero] = std::visit(
        [](auto* target) -> std::pair<std::string_view, std::string_view> {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>)
            return {"", "false"};
          else if constexpr (std::is_same_v<T, int64_t>)
            return {"int", "0"};
          else if constexpr (std::is_same_v<T, double>)
            return {"float", "0"};
          else
            return {"string", ""};
        },
        f->target);
    std::string line = fmt::format("  -{}{}{}", f->name, type.empty() ? "" : " ", type);
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    if (f->defText != zero) {
      const bool isString = std::holds_alternative<std::string*>(f->target);
      line += fmt::format(" (default {})", isString ? quoted(f->defText) : f->defText);
    }
    out += line + "\n";
  }
  return out;
}

void parseFlagsOrExit(FlagSet& flags, const std::vector<std::string>& args) {
  switch (flags.parse(args)) {
    case FlagSet::Outcome::Parsed: return;
    case FlagSet::Outcome::Help: std::fputs(flags.usage().c_str(), stderr); std::exit(0);
    case FlagSet::Outcome::Bad: std::fputs((flags.message() + "\n" + flags.usage()).c_str(), stderr); std::exit(2);
  }
}

}  // namespace morvane
