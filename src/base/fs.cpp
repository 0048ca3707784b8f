#include "base/fs.hpp"
#include "base/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "base/fd.hpp"

namespace morvane {
namespace {

Error osError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, errnoText(err)));
}

}  // namespace

std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  return cleanPath(std::string(a) + "/" + std::string(b));
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string parentDir(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return slash == 0 ? "/" : std::string(path.substr(0, slash));
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(osError("remove", path, errno));
  return {};
}

Status makeDirs(const std::string& path, mode_t mode) {
  const std::string clean = cleanPath(path);
  if (dirExists(clean)) return {};
  for (size_t i = 1; i <= clean.size(); ++i) {
    if (i != clean.size() && clean[i] != '/') continue;
    const std::string prefix = clean.substr(0, i);
    if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) return fail(osError("mkdir", prefix, errno));
  }
  if (!dirExists(clean)) return fail(osError("mkdir", clean, ENOTDIR));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail(osError("open", path, errno));
  std::string out;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("read", path, errno));
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

namespace {

constexpr std::string_view kAtomicSuffix = ".tmp-";  // and six random characters

}  // namespace

void removeAtomicWriteLeftovers(const std::string& path) {
  const std::filesystem::path target(path);
  const std::string prefix = target.filename().string() + std::string(kAtomicSuffix);
  std::error_code ec;  // a folder that cannot be read holds nothing we could remove
  for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix) || !it->is_regular_file(ec)) continue;
    (void)removeFile(it->path().string());
  }
}

Status writeFileAtomic(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string tmp = path + std::string(kAtomicSuffix) + "XXXXXX";
  Fd fd(::mkstemp(tmp.data()));
  if (!fd.valid()) return fail(osError("open", tmp, errno));
  auto abandon = [&](std::string_view op, int err) {
    ::unlink(tmp.c_str());
    return fail(osError(op, tmp, err));
  };
  if (::fchmod(fd.get(), mode) != 0) return abandon("chmod", errno);
  for (size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::write(fd.get(), bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon("write", errno);
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return abandon("sync", errno);
  if (::close(fd.release()) != 0) return abandon("close", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon("rename", errno);
  return {};
}

}  // namespace morvane
