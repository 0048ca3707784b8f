#pragma once
// The XPC object encoding of RemoteXPC: a 4-byte little-endian type code, then the body; every
// object is padded to a multiple of 4 bytes. Container lengths count the element-count field.
// The decoder reads untrusted device bytes: it walks containers by their count, treats their
// length as a bound, limits nesting, and fails on any type it cannot size.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "device/remote/xpc_value.hpp"

namespace morvane::xpc {

enum TypeCode : uint32_t {
  kTypeNull = 0x1000,
  kTypeBool = 0x2000,
  kTypeInt64 = 0x3000,
  kTypeUint64 = 0x4000,
  kTypeDouble = 0x5000,
  kTypeDate = 0x7000,
  kTypeData = 0x8000,
  kTypeString = 0x9000,
  kTypeUuid = 0xA000,
  kTypeArray = 0xE000,
  kTypeDictionary = 0xF000,
};

// Deeper nesting than any RemoteXPC message needs; bounds the decoder's recursion.
inline constexpr int kMaxDepth = 64;

// Appends the encoding of `value` to `out`.
void encode(const Value& value, std::string& out);
std::string encode(const Value& value);

// Decodes the one object at the start of `bytes`; bytes after it are ignored. Errors start
// with "xpc: " and name the problem ("xpc: truncated object", "xpc: unknown type 0x6000", …).
Result<Value> decode(std::string_view bytes);

}  // namespace morvane::xpc
