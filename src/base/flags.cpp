#include "base/flags.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/number.hpp"
#include "base/text.hpp"

namespace morvane {
namespace {

std::optional<bool> parseBool(const std::string& s) {
  static const char* kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (const char* t : kTrue)
    if (s == t) return true;
  for (const char* f : kFalse)
    if (s == f) return false;
  return std::nullopt;
}

enum class IntText { Read, Malformed, Overflow };

// Integers with an optional sign and base prefix (0x, 0o, 0b, or a leading 0 for octal),
// underscores allowed only together with a prefix, as the usual grammar has it.
IntText parseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return IntText::Malformed;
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
  if (digits.empty()) return IntText::Malformed;
  for (char c : digits) {
    const int d = std::isdigit(static_cast<unsigned char>(c))   ? c - '0'
                  : std::isalpha(static_cast<unsigned char>(c)) ? std::tolower(static_cast<unsigned char>(c)) - 'a' + 10
                                                                : 99;
    if (d >= base) return IntText::Malformed;
  }
  errno = 0;
  const unsigned long long u = std::strtoull(digits.c_str(), nullptr, base);
  const unsigned long long limit = neg ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (errno == ERANGE || u > limit) return IntText::Overflow;
  out = neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u);
  return IntText::Read;
}

bool unbounded(const IntFlagRange& r) {
  return r.min == INT64_MIN && r.max == INT64_MAX;
}

}  // namespace

void FlagSet::boolFlag(bool* v, std::string name, bool def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), def ? "true" : "false", v, {}});
}

void FlagSet::intFlag(int64_t* v, std::string name, int64_t def, std::string usage, IntFlagRange range) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), std::to_string(def), v, range});
}

void FlagSet::floatFlag(double* v, std::string name, double def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), formatLogNumber(def), v, {}});
}

void FlagSet::stringFlag(std::string* v, std::string name, std::string def, std::string usage) {
  *v = def;
  flags_.push_back({std::move(name), std::move(usage), def, v, {}});
}

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

Status FlagSet::set(Flag& f, const std::string& value) {
  const std::string given = quoted(value);
  return std::visit(
      [&](auto* target) -> Status {
        using T = std::remove_pointer_t<decltype(target)>;
        if constexpr (std::is_same_v<T, bool>) {
          auto v = parseBool(value);
          if (!v) return fail(fmt::format("-{} espera true o false, no {}", f.name, given));
          *target = *v;
        } else if constexpr (std::is_same_v<T, int64_t>) {
          int64_t v = 0;
          const IntText read = parseInt(value, v);
          if (read == IntText::Malformed) return fail(fmt::format("-{} espera un número entero, no {}", f.name, given));
          if (read == IntText::Overflow || v < f.range.min || v > f.range.max)
            return fail(fmt::format("-{} espera un número entero entre {} y {}, no {}", f.name, f.range.min,
                                    f.range.max, given));
          *target = v;
        } else if constexpr (std::is_same_v<T, double>) {
          auto v = parseDecimal(value);
          if (!v) return fail(fmt::format("-{} espera un número (por ejemplo 2.5), no {}", f.name, given));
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
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return bad(
          fmt::format("{} no es una opción bien escrita: escribe -nombre, -nombre valor o -nombre=valor", quoted(arg)));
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
      // What follows a lone dash is more often a negative number typed too early than a flag.
      const bool number = std::isdigit(static_cast<unsigned char>(name[0])) || name[0] == '.';
      return bad(fmt::format("la opción -{} no existe{}", name, number ? "; un número negativo va después de --" : ""));
    }
    if (std::holds_alternative<bool*>(f->target)) {
      if (!hasValue) value = "true";
      if (auto st = set(*f, value); !st) return bad(st.error().text());
      continue;
    }
    if (!hasValue) {
      if (i + 1 >= args.size())
        return bad(fmt::format("falta el valor de -{}: escribe -{} valor o -{}=valor", name, name, name));
      value = args[++i];
    }
    if (auto st = set(*f, value); !st) return bad(st.error().text());
  }
  rest_.assign(args.begin() + static_cast<std::ptrdiff_t>(std::min(i, args.size())), args.end());
  return Outcome::Parsed;
}

std::string FlagSet::usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  std::string out = fmt::format("Opciones de {}:\n", program_);
  for (const Flag* f : sorted) {
    // The type shown after the name, and the value that counts as "no default worth showing".
    const auto [type, zero] = std::visit(
        [](auto* target) -> std::pair<std::string_view, std::string_view> {
          using T = std::remove_pointer_t<decltype(target)>;
          if constexpr (std::is_same_v<T, bool>)
            return {"", "false"};
          else if constexpr (std::is_same_v<T, int64_t>)
            return {"entero", "0"};
          else if constexpr (std::is_same_v<T, double>)
            return {"número", "0"};
          else
            return {"texto", ""};
        },
        f->target);
    std::string line = fmt::format("  -{}{}{}", f->name, type.empty() ? "" : " ", type);
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : f->usage) line += c == '\n' ? std::string("\n    \t") : std::string(1, c);
    std::vector<std::string> notes;
    if (!unbounded(f->range)) notes.push_back(fmt::format("de {} a {}", f->range.min, f->range.max));
    if (f->defText != zero) {
      const bool isString = std::holds_alternative<std::string*>(f->target);
      notes.push_back("por defecto " + (isString ? quoted(f->defText) : f->defText));
    }
    if (!notes.empty()) line += fmt::format(" ({})", fmt::join(notes, ", "));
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
