#pragma once
// Random UUIDs as lockdown and the pairing identity write them: upper-case hexadecimal with
// hyphens, 36 characters.

#include <string>

#include "base/error.hpp"

namespace morvane::device {

// A version-4 UUID from the system's random source.
Result<std::string> randomUuid();

}  // namespace morvane::device
