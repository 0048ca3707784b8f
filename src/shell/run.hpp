#pragma once
// The application's start-up, service and orderly stop. Returns only when the process is to exit
// with 0 (another instance already serves the port, or the orderly stop is done); fatal start-up
// errors end the process with 1 from inside, flag errors with 2.

#include <string>
#include <vector>

namespace morvane {

// `args` are the process arguments, the program name first.
void run(const std::vector<std::string>& args);

}  // namespace morvane
