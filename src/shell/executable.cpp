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

Result<std::string> executablePath() {
  char raw[PATH_MAX];
#ifdef __APPLE__
  uint32_t size = sizeof raw;
  if (_NSGetExecutablePath(raw, &size) != 0) return fail("ruta del ejecutable demasiado larga");
#else
  const ssize_t n = ::readlink("/proc/self/exe", raw, sizeof raw - 1);
  if (n <= 0) return fail("readlink /proc/self/exe: " + errnoText(errno));
  raw[n] = '\0';
#endif
  char resolved[PATH_MAX];
  if (::realpath(raw, resolved) == nullptr) return fail(std::string("realpath ") + raw + ": " + errnoText(errno));
  return std::string(resolved);
}

std::string executableDir() {
  auto path = executablePath();
  if (!path) return "";
  return path->substr(0, path->rfind('/'));
}

}  // namespace morvane
