#include "device/archive/value.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace morvane::archive {

std::optional<double> numberOf(const Value& value) {
  if (const auto* i = std::get_if<int64_t>(&value.v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&value.v)) return *d;
  return std::nullopt;
}

std::string formatValue(const Value& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          return fmt::format("{}", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, Data>) {
          std::string out = "[";
          for (size_t i = 0; i < v.bytes.size(); ++i) {
            out += fmt::format("{}{}", i ? " " : "", static_cast<unsigned char>(v.bytes[i]));
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, Array>) {
          std::string out = "[";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ' ';
            out += formatValue(v[i]);
          }
          return out + "]";
        } else if constexpr (std::is_same_v<T, Dict>) {
          std::string out = "map[";
          for (size_t i = 0; i < v.size(); ++i) {
            if (i) out += ' ';
            out += v[i].key + ":" + formatValue(v[i].value);
          }
          return out + "]";
        } else {
          return fmt::format("{} (Error code: {}, Domain: {})", v.description.value_or("no description available"),
                             v.code, v.domain);
        }
      },
      value.v);
}

}  // namespace morvane::archive
