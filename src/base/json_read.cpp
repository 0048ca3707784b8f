#include "base/json_read.hpp"

#include <cctype>

namespace morvane {
namespace {

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

const JsonValue* jsonMember(const JsonValue& obj, std::string_view name) {
  const JsonValue* found = nullptr;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (equalFold(it.key(), name)) found = &it.value();
  }
  return found;
}

}  // namespace morvane
