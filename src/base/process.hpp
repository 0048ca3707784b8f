#pragma once
// Child processes: run one to completion under a time limit and collect its output, or start one
// and never wait for it (opening a URL). Errors read like the shell's:
//   exec: "/usr/bin/nettop": no such file or directory   (could not start)
//   exit status 1                                        (ran and failed)
//   signal: killed                                       (killed, also at the limit)

#include <chrono>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvane {

struct ProcessOutput {
  std::string out;  // standard output, whole
  std::string err;  // standard error, whole
};

// Runs argv[0] (looked up on PATH when it has no '/') with the given arguments. Past `limit` the
// child is killed and the result is the "signal: killed" error. Standard input is /dev/null.
Result<ProcessOutput> runProcess(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// Runs argv like runProcess; `combined` receives its standard output followed by its standard
// error, also when it fails (a tool's own explanation of the failure is there).
Status runProcessCombined(const std::vector<std::string>& argv, std::chrono::milliseconds limit, std::string& combined);

// Starts argv and returns at once; the child is reaped in the background.
Status startProcess(const std::vector<std::string>& argv);

// A pipe whose ends are not inherited by children; false (errno set) when it cannot be made.
bool makeCloexecPipe(int fds[2]);

}  // namespace morvane
