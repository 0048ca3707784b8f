#pragma once
// The interface's TCP port on 127.0.0.1, as the application's -port flag and the command line's
// MORVANE_PORT give it.

#include <cstdint>

#include "base/flags.hpp"

namespace morvane {

inline constexpr int64_t kDefaultPort = 8765;
// Port 0 would have the system pick one that no client could find.
inline constexpr IntFlagRange kPortRange{1, 65535};

}  // namespace morvane
