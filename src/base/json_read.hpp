#pragma once
// Reading request bodies and stored files the way their writers expect: member names match
// without regard to letter case (an exact match is not required, the last matching member wins),
// unknown members are ignored, and only the first JSON value of a text is read.
//
// The text is parsed where it lies, without a copy, and nesting deeper than kMaxJsonDepth is
// refused as soon as it opens, so a value costs a small multiple of its text. Every error text
// is a plain sentence for the user that says what to send instead; the parser's own wording
// goes to the log.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace morvane {

using JsonValue = nlohmann::ordered_json;

// Our deepest value is a route (object, points, point): three levels. A level past this is
// refused before it is built: built, each level costs some 80 bytes for its one byte of text.
inline constexpr size_t kMaxJsonDepth = 32;

// A member of the root object holding a long list of [a, b] number pairs (a route's points), read
// straight into `pairs` as it is parsed: built as values, each pair would cost some twenty times
// its text. The member itself reads as an empty array in the value returned.
struct JsonPairList {
  std::string_view member;  // matched without regard to letter case
  // Of the last occurrence that is an array: an element null or short of two numbers is filled
  // with 0 (a null number too); items after the second are not looked at.
  std::vector<std::array<double, 2>> pairs;
  // The index of the first element that is neither null nor such a list; the pairs stop there.
  std::optional<size_t> badElement;
};

// The first JSON value of `text`; what follows it is not examined. Empty text is an error.
// Members stay in their written order, repeated names included: read them with jsonMember.
Result<JsonValue> readFirstJson(std::string_view text, JsonPairList* streamed = nullptr);

// The member of `obj` named `name` (case-insensitively), or nullptr. `obj` must be an object.
const JsonValue* jsonMember(const JsonValue& obj, std::string_view name);

// What a member must be, as the end of "el campo "x" debe ser …".
inline constexpr std::string_view kJsonBool = "true o false";
inline constexpr std::string_view kJsonText = "un texto entre comillas";
inline constexpr std::string_view kJsonInteger = "un número entero";
inline constexpr std::string_view kJsonNumber = "un número";

// "el campo "<member>" debe ser <expected>"
Error jsonTypeError(std::string_view member, std::string_view expected);

// Copies the member `key` of `obj` into `out` when it is present and not null; a member of
// another type is an error and leaves `out` alone.
template <typename T>
Status readMember(const JsonValue& obj, std::string_view key, T& out) {
  const JsonValue* m = jsonMember(obj, key);
  if (m == nullptr || m->is_null()) return {};
  if constexpr (std::is_same_v<T, bool>) {
    if (!m->is_boolean()) return fail(jsonTypeError(key, kJsonBool));
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!m->is_string()) return fail(jsonTypeError(key, kJsonText));
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (!m->is_number_integer()) return fail(jsonTypeError(key, kJsonInteger));
  } else {
    static_assert(std::is_same_v<T, double>);
    if (!m->is_number()) return fail(jsonTypeError(key, kJsonNumber));
  }
  out = m->get<T>();
  return {};
}

}  // namespace morvane
