#pragma once
// Reading request bodies and stored files the way their writers expect: member names match
// without regard to letter case (an exact match is not required, the last matching member wins),
// unknown members are ignored, and only the first JSON value of a text is read.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace morvane {

using JsonValue = nlohmann::ordered_json;

// The first JSON value of `text`; what follows it is not examined. Empty text is an error.
Result<JsonValue> readFirstJson(std::string_view text);

// The member of `obj` named `name` (case-insensitively), or nullptr. `obj` must be an object.
const JsonValue* jsonMember(const JsonValue& obj, std::string_view name);

// "json: cannot decode <what> into <type>"
Error jsonTypeError(std::string_view what, std::string_view type);

// Copies the member `key` of `obj` into `out` when it is present and not null; a member of
// another type is an error and leaves `out` alone.
template <typename T>
Status readMember(const JsonValue& obj, std::string_view key, T& out) {
  const JsonValue* m = jsonMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return fail(jsonTypeError(key, "bool"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!m->is_string()) return fail(jsonTypeError(key, "string"));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!m->is_number_integer()) return fail(jsonTypeError(key, "int64"));
  } else {
    static_assert(std::is_same_v<T, double>);
    if (!m->is_number()) return fail(jsonTypeError(key, "float64"));
  }
  out = m->get<T>();
  return {};
}

}  // namespace morvane
