#pragma once
// Fixed-width integers in a byte string: HTTP/2 frames are big-endian, XPC little-endian. Readers
// take a view that the caller has already checked is long enough.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::remote {

template <typename T>
void putLE(std::string& out, T value) {
  for (size_t i = 0; i < sizeof(T); ++i)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

template <typename T>
void putBE(std::string& out, T value) {
  for (size_t i = sizeof(T); i-- > 0;)
    out.push_back(static_cast<char>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff));
}

template <typename T>
T getLE(std::string_view in) {
  uint64_t v = 0;
  for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[i])) << (8 * i);
  return static_cast<T>(v);
}

template <typename T>
T getBE(std::string_view in, size_t width = sizeof(T)) {
  uint64_t v = 0;
  for (size_t i = 0; i < width; ++i) v = (v << 8) | static_cast<uint8_t>(in[i]);
  return static_cast<T>(v);
}

}  // namespace morvane::remote
