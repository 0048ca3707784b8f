// Process entry: a command word makes this process the command-line client; otherwise the main
// thread goes to the application loop and the start-up runs beside it.

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/autostart.hpp"
#include "shell/cli.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // A write to a socket whose peer has gone must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  if (morvane::isCLI(args)) {
    auto autostart = morvane::platformAutostart();
    return morvane::runCLI({args.begin() + 1, args.end()}, {std::cout, std::cerr, *autostart});
  }
  // Flags are read before the application loop starts, so "-version" and a wrong flag end the
  // process without ever becoming an application.
  const morvane::AppFlags flags = morvane::parseAppFlags(args);
  if (flags.version) {
    std::cout << morvane::versionText() << "\n";
    return 0;
  }
  morvane::runAsApp([flags] { morvane::run(flags); });
}
