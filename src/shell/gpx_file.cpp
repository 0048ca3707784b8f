#include "shell/gpx_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "base/fd.hpp"

namespace morvane {
namespace {

Error cannotRead(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return Error(fmt::format("no existe el archivo {}; revisa la ruta y el nombre", path));
    case EACCES:
    case EPERM: return Error(fmt::format("no tienes permiso para leer {}; revisa sus permisos", path));
    case EISDIR: return Error(fmt::format("{} es una carpeta; indica un archivo .gpx", path));
    default: return Error(fmt::format("no se pudo leer {}; comprueba que es un archivo que puedes abrir", path));
  }
}

Error tooLarge(const std::string& path) {
  return Error(fmt::format(
      "{} pesa más de {} MiB, lo máximo para un GPX; quita del archivo lo que la ruta no usa (horas, altitudes, "
      "extensiones) o divide la ruta en varios archivos",
      path, kMaxGPXBytes >> 20));
}

}  // namespace

Result<std::string> readGPXFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(cannotRead(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(cannotRead(path, errno));
  if (S_ISDIR(st.st_mode)) return fail(cannotRead(path, EISDIR));
  // Only a regular file's size is known ahead; the rest is counted as it comes.
  if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) > kMaxGPXBytes) return fail(tooLarge(path));

  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, kMaxGPXBytes + 1 - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(cannotRead(path, errno));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > kMaxGPXBytes) return fail(tooLarge(path));
  }
}

}  // namespace morvane
