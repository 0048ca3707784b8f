#pragma once
// Small text helpers shared by the encoders and the request readers.

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// ASCII case-insensitive equality (header names, JSON member names).
bool equalFold(std::string_view a, std::string_view b);

// The text without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view s);
// The parts between every `sep` (n separators give n + 1 parts).
std::vector<std::string_view> split(std::string_view text, char sep);

// The backslash escapes that JSON and quoted log values write alike: \" \\ \n \r \t. Appends one
// and returns true when r is one of those five characters.
bool appendShortEscape(std::string& out, char32_t r);

// The text between double quotes with quotes, backslashes and control characters escaped
// ("\x1b"); an invalid UTF-8 byte becomes "\ufffd". Quoted log values and messages that quote
// what the user typed read alike.
void appendQuoted(std::string& out, std::string_view s);
std::string quoted(std::string_view s);

}  // namespace morvane
