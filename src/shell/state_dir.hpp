#pragma once
#include <string>

namespace morvane {

// MORVANE_STATE_DIR when set; otherwise "Morvane" in the user's Application Support folder,
// moving the earlier product's "Silvaran" folder there once. The folder may not exist yet.
std::string defaultStateDir();

}  // namespace morvane
