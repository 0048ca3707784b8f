#include "testkit/tshark.hpp"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "base/fs.hpp"
#include "testkit/child.hpp"

namespace morvane {

std::string tsharkPath() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const std::string candidate = joinPath(dir.empty() ? "." : dir, "tshark");
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::optional<std::vector<std::string>> tsharkLines(const std::string& file, const std::vector<std::string>& args,
                                                    const std::string& scratch) {
  const std::string program = tsharkPath();
  if (program.empty()) return std::nullopt;
  std::vector<std::string> argv{program, "-r", file};
  argv.insert(argv.end(), args.begin(), args.end());
  Child child(argv, {}, false, scratch);
  if (child.wait(kExitLimit) != 0) return std::nullopt;
  auto text = readFile(scratch);
  if (!text) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream in(*text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace morvane
