#include "shell/executable.hpp"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

namespace morvane {
namespace {

// Mostly a program moved or replaced while it runs, as an update does.
Error unknownPath(const std::string& why) {
  return Error::wrapping(Error(why), "no se pudo saber dónde está instalado Morvane; ábrelo de nuevo y repite");
}

}  // namespace

Result<std::string> executablePath() {
  char raw[PATH_MAX];
#ifdef __APPLE__
  uint32_t size = sizeof raw;
  if (_NSGetExecutablePath(raw, &size) != 0) return fail(unknownPath("ruta del ejecutable demasiado larga"));
#else
  const ssize_t n = ::readlink("/proc/self/exe", raw, sizeof raw - 1);
  if (n <= 0) return fail(unknownPath("readlink /proc/self/exe: " + errnoText(errno)));
  raw[n] = '\0';
#endif
  char resolved[PATH_MAX];
  if (::realpath(raw, resolved) == nullptr)
    return fail(unknownPath(std::string("realpath ") + raw + ": " + errnoText(errno)));
  return std::string(resolved);
}

std::string executableDir() {
  auto path = executablePath();
  if (!path) return "";
  return path->substr(0, path->rfind('/'));
}

}  // namespace morvane
