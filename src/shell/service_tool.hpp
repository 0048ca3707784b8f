#pragma once
// launchctl and systemctl as start at login runs them: one at a time, waited for, within a limit.

#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvane {

// Runs argv (the tool first). A failure reads "<tool>: <its output and error output, trimmed>";
// when the tool said nothing (it could not even start), a sentence naming the tool and the run's
// own error.
Status runServiceTool(const std::vector<std::string>& argv);

// For the steps whose outcome does not matter (unloading what may not be loaded).
void runServiceToolQuietly(const std::vector<std::string>& argv);

}  // namespace morvane
