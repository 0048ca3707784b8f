#pragma once
// Small text helpers shared by the encoders and the request readers.

#include <string>
#include <string_view>

namespace morvane {

// ASCII case-insensitive equality (header names, JSON member names).
bool equalFold(std::string_view a, std::string_view b);

// The backslash escapes that JSON and quoted log values write alike: \" \\ \n \r \t. Appends one
// and returns true when r is one of those five characters.
bool appendShortEscape(std::string& out, char32_t r);

}  // namespace morvane
