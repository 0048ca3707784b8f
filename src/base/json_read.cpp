#include "base/json_read.hpp"

#include "base/text.hpp"

namespace morvane {
const JsonValue* jsonMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) found = &it.value();
  }
  return found;
}

}  // namespace morvane
