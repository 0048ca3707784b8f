#pragma once
// This program and the computer it runs on, as a diagnostics report names them.

#include <string>

namespace morvane::diag {

struct ProgramInfo {
  std::string version;  // the build's appVersion
  std::string build;    // build type and compiler
  std::string os;       // "Debian GNU/Linux 12 (bookworm)", "macOS 14.4.1"
  std::string kernel;   // uname: system and release
  std::string arch;     // uname: machine
};

// `version` is the build's appVersion; the rest is read here.
ProgramInfo programInfo(std::string version);

}  // namespace morvane::diag
