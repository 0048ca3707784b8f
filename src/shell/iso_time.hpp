#pragma once
// A moment as GPX files write it, in ISO 8601: a date, 'T', a time of day with an optional
// fraction of a second, then 'Z' or an offset from UTC ("2024-05-01T10:00:00Z",
// "2024-05-01T12:00:00.250+02:00"). Anything else, or a date or time that does not exist, is
// refused.

#include <optional>
#include <string_view>

namespace morvane {

// Seconds since 1970-01-01 UTC (a double keeps a microsecond of a track's fraction).
std::optional<double> parseISOTime(std::string_view text);

}  // namespace morvane
