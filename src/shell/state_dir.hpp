#pragma once
#include <string>

namespace morvane {

// MORVANE_STATE_DIR when set; otherwise the platform's folder below $HOME (".morvane" in the
// working directory without a home). The folder may not exist yet.
std::string defaultStateDir();

// macOS: "Morvane" in the user's Application Support folder, moving the earlier product's
// "Silvaran" folder there once.
std::string applicationSupportStateDir(const std::string& home);
// Elsewhere: "morvane" in $XDG_STATE_HOME, by default ~/.local/state.
std::string xdgStateDir(const std::string& home);

}  // namespace morvane
