#pragma once
// The name launchd and macOS know the application by: the launch agent's label and the bundle's
// identifier (cmake/info_plist.cmake), which a test keeps equal.

#include <string_view>

namespace morvane {

inline constexpr std::string_view kAgentLabel = "com.tarvolk.morvane";

}  // namespace morvane
