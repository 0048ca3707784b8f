#pragma once
// The XPC object model carried by RemoteXPC: the value kinds that can cross the wire. Dictionaries
// keep their entries in the sender's order (the wire does too) but nothing may depend on it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvane::xpc {

struct Value;
struct Entry;

struct Null {
  bool operator==(const Null&) const = default;
};
// Nanoseconds since 1970-01-01 00:00:00 UTC.
struct Date {
  int64_t nanos = 0;
  bool operator==(const Date&) const = default;
};
// Raw bytes, kept apart from strings because the two encode differently.
struct Data {
  std::string bytes;
  bool operator==(const Data&) const = default;
};
// 16 bytes in RFC 4122 order.
using Uuid = std::array<uint8_t, 16>;

// Containers hold Value, incomplete here, so their special members are defined in the .cpp.
struct Array {
  Array();
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();
  explicit Array(std::vector<Value> values);
  std::vector<Value> items;
  bool operator==(const Array& other) const;
};

struct Dictionary {
  Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();
  std::vector<Entry> entries;
  bool operator==(const Dictionary& other) const;
  // The first entry with this key, or nullptr.
  const Value* find(std::string_view key) const;
  Dictionary& add(std::string key, Value value);
};

struct Value {
  using Kind = std::variant<Null, bool, int64_t, uint64_t, double, Date, Data, std::string, Uuid, Array, Dictionary>;
  Kind kind;

  Value() : kind(Null{}) {}
  template <typename T>
  requires std::is_constructible_v<Kind, T&&> Value(T&& v)
      : kind(std::forward<T>(v)) {}  // NOLINT: values are built from their kinds
  Value(const char* s) : kind(std::string(s)) {}

  bool operator==(const Value& other) const = default;

  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
};

struct Entry {
  std::string key;
  Value value;
  bool operator==(const Entry&) const = default;
};

}  // namespace morvane::xpc
