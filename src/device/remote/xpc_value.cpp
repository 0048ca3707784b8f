/*
 * Defines the container members where Value and Entry are complete types, as their vectors need.
 * Equality compares elements in order, so dictionaries holding the same entries in a different
 * order are unequal.
 */
#include "device/remote/xpc_value.hpp"

namespace morvane::xpc {

Array::Array() = default;
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;
Array::Array(std::vector<Value> values) : items(std::move(values)) {}

Dictionary::Dictionary() = default;
Dictionary::Dictionary(const Dictionary&) = default;
Dictionary::Dictionary(Dictionary&&) noexcept = default;
Dictionary& Dictionary::operator=(const Dictionary&) = default;
Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
Dictionary::~Dictionary() = default;

bool Array::operator==(const Array& other) const {
  return items == other.items;
}

bool Dictionary::operator==(const Dictionary& other) const {
  return entries == other.entries;
}

const Value* Dictionary::find(std::string_view key) const {
  for (const Entry& e : entries)
    if (e.key == key) return &e.value;
  return nullptr;
}

// Appends without looking for the key, so duplicates are kept and find returns the earliest.
// Growing the vector can invalidate a pointer that find returned before.
Dictionary& Dictionary::add(std::string key, Value value) {
  entries.push_back(Entry{std::move(key), std::move(value)});
  return *this;
}

}  // namespace morvane::xpc
