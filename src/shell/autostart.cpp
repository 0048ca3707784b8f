#include "shell/autostart.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include <fmt/format.h>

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

Status makeAutostartDir(const std::string& dir) {
  if (auto made = makeDirs(dir, 0755); !made)
    return fail(Error::wrapping(made.error(),
                                fmt::format("no se pudo crear la carpeta {}; comprueba que puedes escribir ahí", dir)));
  return {};
}

Status writeAutostartFile(const std::string& path, std::string_view text) {
  if (auto written = writeFileAtomic(path, text, 0644); !written)
    return fail(Error::wrapping(
        written.error(),
        fmt::format("no se pudo guardar {}; comprueba que puedes escribir en su carpeta y que hay sitio en el disco",
                    path)));
  return {};
}

Status removeAutostartFile(const std::string& path) {
  if (auto removed = removeFile(path); !removed)
    return fail(Error::wrapping(
        removed.error(),
        fmt::format("no se pudo borrar {}; comprueba los permisos de su carpeta o bórralo a mano", path)));
  return {};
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
