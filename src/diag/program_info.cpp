#include "diag/program_info.hpp"

#include <sys/utsname.h>

#include <fmt/format.h>

#ifdef __APPLE__
#include <sys/sysctl.h>
#else
#include <fstream>
#endif

#include "base/text.hpp"

#ifndef MORVANE_BUILD_TYPE
#error "the build sets MORVANE_BUILD_TYPE"
#endif

namespace morvane::diag {
namespace {

std::string compilerText() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "compilador desconocido";
#endif
}

#ifdef __APPLE__
std::string osName() {
  char version[64] = {};
  size_t size = sizeof version;
  if (sysctlbyname("kern.osproductversion", version, &size, nullptr, 0) != 0) return "macOS (versión ilegible)";
  return std::string("macOS ") + version;
}
#else
// PRETTY_NAME from os-release, its quotes removed.
std::string osName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("PRETTY_NAME=")) continue;
      std::string_view value = trimSpace(std::string_view(line).substr(12));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
  }
  return "Linux (sin os-release)";
}
#endif

}  // namespace

ProgramInfo programInfo(std::string version) {
  const std::string_view type = MORVANE_BUILD_TYPE;
  ProgramInfo info{std::move(version), fmt::format("{}, {}", type.empty() ? "sin tipo" : type, compilerText()),
                   osName(), "?", "?"};
  utsname u{};
  if (uname(&u) == 0) {
    info.kernel = fmt::format("{} {}", u.sysname, u.release);
    info.arch = u.machine;
  }
  return info;
}

}  // namespace morvane::diag
