#pragma once
// Reading request bodies and stored files the way their writers expect: member names match
// without regard to letter case (an exact match is not required, the last matching member wins),
// unknown members are ignored.

#include <string_view>

#include <nlohmann/json.hpp>

namespace morvane {

using JsonValue = nlohmann::ordered_json;

// The member of `obj` named `name` (case-insensitively), or nullptr. `obj` must be an object.
const JsonValue* jsonMember(const JsonValue& obj, std::string_view name);

}  // namespace morvane
