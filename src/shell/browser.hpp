#pragma once
#include <string>

namespace morvane {

// Opens the URL with the system's handler ("open" on macOS, "xdg-open" elsewhere) without
// waiting; a command that cannot start is only logged.
void openBrowser(const std::string& url);

}  // namespace morvane
