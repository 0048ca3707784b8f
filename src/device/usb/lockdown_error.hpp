#pragma once
// Readable texts for the error names lockdown answers with, so errors say what the device meant.

#include <string>
#include <string_view>

namespace morvane::device {

// "invalid host id (InvalidHostID)"; a name without a text stands alone.
std::string lockdownErrorText(std::string_view name);

}  // namespace morvane::device
