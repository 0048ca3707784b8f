#include "shell/state_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/fs.hpp"
#include "base/log.hpp"

namespace morvane {

std::string applicationSupportStateDir(const std::string& home) {
  const std::string base = joinPath(joinPath(home, "Library"), "Application Support");
  const std::string dir = joinPath(base, "Morvane");
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) {
    const std::string old = joinPath(base, "Silvaran");
    // A failed move is silent: the program goes on with a new, empty folder.
    if (dirExists(old) && std::rename(old.c_str(), dir.c_str()) == 0) {
      log::info("estado trasladado de Silvaran a Morvane", {{"dir", dir}});
    }
  }
  return dir;
}

std::string xdgStateDir(const std::string& home) {
  // A relative XDG_STATE_HOME is to be ignored, as the convention says.
  const char* state = std::getenv("XDG_STATE_HOME");
  const std::string base = state != nullptr && state[0] == '/' ? std::string(state) : joinPath(home, ".local/state");
  return joinPath(base, "morvane");
}

std::string defaultStateDir() {
  if (const char* env = std::getenv("MORVANE_STATE_DIR"); env != nullptr && *env != '\0') return env;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return ".morvane";
#ifdef __APPLE__
  return applicationSupportStateDir(home);
#else
  return xdgStateDir(home);
#endif
}

}  // namespace morvane
