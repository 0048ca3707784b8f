#include "base/json_read.hpp"

#include <sstream>

#include <fmt/format.h>

#include "base/text.hpp"

namespace morvane {

Result<JsonValue> readFirstJson(std::string_view text) {
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail("json: empty body");
  try {
    std::istringstream in{std::string(text)};
    JsonValue v;
    in >> v;
    return v;
  } catch (const nlohmann::json::parse_error& e) {
    return fail(fmt::format("json: syntax error at byte {}", e.byte));
  } catch (const nlohmann::json::exception& e) {
    // Number overflow and the like are not parse errors.
    return fail(Error(fmt::format("json: {}", e.what())));
  }
}

const JsonValue* jsonMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) found = &it.value();
  }
  return found;
}

Error jsonTypeError(std::string_view what, std::string_view type) {
  return Error(fmt::format("json: cannot decode {} into {}", what, type));
}

}  // namespace morvane
