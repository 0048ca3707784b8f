#pragma once
// The command-line client: the same executable started with a command word sends one request to
// the running application on 127.0.0.1 (port MORVANE_PORT, else 8765), prints the answer in a
// few lines and exits 0 (done), 1 (the application or a local step failed), 2 (wrong usage) or
// 3 (the application is not running). "autostart" also works without the application.

#include <ostream>
#include <string>
#include <vector>

#include "shell/autostart.hpp"

namespace morvane {

// The first argument after the program name is exactly one of the command words.
bool isCLI(const std::vector<std::string>& args);

struct CliContext {
  std::ostream& out;
  std::ostream& err;
  Autostart& autostart;
};

// `args` start with the command word; returns the exit status.
int runCLI(const std::vector<std::string>& args, const CliContext& ctx);

class CliClient;
// The "diagnostico" word: the running program's report, else one made here without it; 0 when a
// report was printed.
int runDiagnostics(const std::vector<std::string>& args, const CliContext& ctx, CliClient& client);

// The local "autostart" word: no argument reports, "on" and "off" change the setting here;
// anything else, more than one word included, is a usage error.
int runAutostart(const std::vector<std::string>& args, const CliContext& ctx);

}  // namespace morvane
