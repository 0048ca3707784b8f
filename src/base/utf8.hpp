#pragma once
// Walking UTF-8 text rune by rune, for the encoders that must escape or replace what they meet.

#include <string>
#include <string_view>

namespace morvane {

bool validUTF8(std::string_view s);

// Calls f(rune, valid) for each rune; an invalid byte is reported once as (0xFFFD, false).
template <typename F>
void forEachRune(std::string_view s, F&& f);

void appendRune(std::string& out, char32_t r);

namespace detail {
// Decodes the rune at s[i]; returns its length, or 0 for an invalid sequence.
size_t decodeRune(std::string_view s, size_t i, char32_t& r);
}  // namespace detail

template <typename F>
void forEachRune(std::string_view s, F&& f) {
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t n = detail::decodeRune(s, i, r);
    if (n == 0) {
      f(char32_t{0xFFFD}, false);
      ++i;
    } else {
      f(r, true);
      i += n;
    }
  }
}

}  // namespace morvane
