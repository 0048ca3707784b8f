#pragma once
// A GPX file named on the command line, read within a bound. The largest route (50,000 points)
// with times and elevations takes about 6 MB; anything larger, or endless such as /dev/zero or a
// pipe, is refused once kMaxGPXBytes + 1 bytes have come, rather than read whole.

#include <cstddef>
#include <string>

#include "base/error.hpp"

namespace morvane {

inline constexpr size_t kMaxGPXBytes = size_t{8} << 20;

// The file's bytes, or a text for the user that names the path and says what to do.
Result<std::string> readGPXFile(const std::string& path);

}  // namespace morvane
