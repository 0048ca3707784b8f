#include "device/trace/capped_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"

namespace morvane::trace {

Result<CappedFile> CappedFile::create(const std::string& path, uint64_t cap) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fmt::format("open {}: {}", path, errnoText(errno)));
  return CappedFile(std::move(fd), path, cap);
}

void CappedFile::append(std::string_view record) {
  if (closed_) return;
  if (written_ + record.size() > cap_) {
    closed_ = true;
    log::warn("la traza llegó a su tamaño máximo; lo que sigue no se guarda", {{"file", path_}, {"bytes", written_}});
    return;
  }
  while (!record.empty()) {
    const ssize_t n = ::write(fd_.get(), record.data(), record.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed_ = true;
      log::warn("no se pudo escribir la traza; lo que sigue no se guarda",
                {{"file", path_}, {"err", errnoText(n < 0 ? errno : ENOSPC)}});
      return;
    }
    written_ += static_cast<uint64_t>(n);
    record.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace morvane::trace
