#pragma once
// Shortest round-trip text for doubles, laid out the way the page, the stored files and the logs
// have always shown them (the layout of Go's encoders, which peers and stored files rely on).

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// JSON form: plain decimals, exponent only below 1e-6 or from 1e21 up in magnitude, with no
// leading zero in the exponent ("1e-7", "1e+21"). Not for NaN or infinities.
std::string formatJSONNumber(double v);

// Log form ('g' with the shortest precision): exponent below 1e-4 or from 1e6 up,
// at least two exponent digits ("1e-05", "1e+06"); "NaN", "+Inf" and "-Inf" for the rest.
std::string formatLogNumber(double v);

// A decimal number as people type it: optional sign, digits with an optional fraction (or a
// fraction alone), optional exponent; no blanks, no "inf", "nan" or hexadecimal forms. None when
// the text is not one, or when it lies beyond the range of a double.
std::optional<double> parseDecimal(std::string_view s);

}  // namespace morvane
