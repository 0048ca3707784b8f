#include "shell/autostart.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "base/fs.hpp"
#include "shell/executable.hpp"

namespace morvane {
namespace {

std::string homeDir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";  // the paths stay relative to the working directory
}

}  // namespace

AutostartSystem currentSystem() {
  AutostartSystem sys;
  sys.home = homeDir();
  // Relative values are to be ignored, as the base-directory convention says.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  sys.configHome = config != nullptr && config[0] == '/' ? std::string(config) : joinPath(sys.home, ".config");
  sys.uid = ::getuid();
  sys.executable = executablePath;
  sys.out = &std::cout;
  return sys;
}

bool Autostart::enabled() const {
  struct stat st {};
  return ::stat(filePath().c_str(), &st) == 0;
}

std::unique_ptr<Autostart> platformAutostart() {
#ifdef __APPLE__
  return launchdAgent(currentSystem());
#else
  return systemdUnit(currentSystem());
#endif
}

}  // namespace morvane
