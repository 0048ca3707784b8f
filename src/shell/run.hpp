#pragma once
// The application's start-up, service and orderly stop. Returns only when the process is to exit
// with 0 (another instance already serves the port, or the orderly stop is done); fatal start-up
// errors end the process with 1 from inside, flag errors with 2.

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

struct AppFlags {
  int64_t port = 0;
  bool verbose = false;
  bool noOpen = false;
  bool usbOnly = false;
  bool sim = false;
  std::string traceDir;    // "": no trace
  bool traceFull = false;  // the trace keeps exact coordinates
  bool version = false;  // print versionText() and exit
};

// `args` are the process arguments, the program name first. "-h" prints the flags' usage and
// exits 0; a bad flag prints it and exits 2.
AppFlags parseAppFlags(const std::vector<std::string>& args);

// "morvane <version>", the build's version.
std::string versionText();

void run(const AppFlags& flags);

}  // namespace morvane
