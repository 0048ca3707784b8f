// Process entry: the main thread goes to the application loop and the start-up runs beside it.

#include <signal.h>

#include <string>
#include <vector>

#include "shell/app.hpp"
#include "shell/run.hpp"

int main(int argc, char** argv) {
  // A write to a socket whose peer has gone must fail, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  morvane::runAsApp([args] { morvane::run(args); });
}
