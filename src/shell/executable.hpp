#pragma once
#include <string>

#include "base/error.hpp"

namespace morvane {

// The absolute path of the running executable with its symbolic links resolved.
Result<std::string> executablePath();

// The directory of the running executable, or "" when it cannot be found.
std::string executableDir();

}  // namespace morvane
