#pragma once
// What a keyed archive from the device decodes to: a small tree of plain values, with the one
// archived object the protocol needs to read, an error.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane::archive {

struct Value;
struct DictEntry;
using Array = std::vector<Value>;
using Dict = std::vector<DictEntry>;  // in the archive's order

struct Null {
  bool operator==(const Null&) const = default;
};
struct Data {
  std::string bytes;
  bool operator==(const Data&) const = default;
};
// An archived error: its code, domain and, when its user info has one, its localized description.
struct ErrorObject {
  int64_t code = 0;
  std::string domain;
  std::optional<std::string> description;
  bool operator==(const ErrorObject&) const = default;
};

struct Value {
  std::variant<Null, bool, int64_t, double, std::string, Data, Array, Dict, ErrorObject> v;
  bool operator==(const Value&) const = default;
};

struct DictEntry {
  std::string key;
  Value value;
  bool operator==(const DictEntry&) const = default;
};

// A number of either archived kind, integer or real, as a double; nothing for any other value.
std::optional<double> numberOf(const Value& value);

// The value's default text: a text as itself, numbers in decimal, nil as "<nil>", an error as
// "<description> (Error code: <code>, Domain: <domain>)" with "no description available" when
// it has none.
std::string formatValue(const Value& value);

}  // namespace morvane::archive
