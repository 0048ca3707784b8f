/*
 * Loads the identity file of a directory, or generates and writes one when none exists, so that
 * later opens of the same directory find the same identity.
 */
#include "device/usb/pair_record_manager.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/fs.hpp"
#include "base/os_error.hpp"

namespace morvane::device {

Result<PairRecordManager> PairRecordManager::open(const std::string& dir) {
  const std::string path = joinPath(dir, kSelfIdentityFile);
  const std::string peers = joinPath(dir, kPeersDir);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(path + ": is a directory");
    auto bytes = readFile(path);
    if (!bytes) return fail(bytes.error());
    auto identity = decodeSelfIdentity(*bytes);
    if (!identity) return fail(Error::wrapping(identity.error(), path + ": " + identity.error().text()));
    return PairRecordManager(dir, peers, std::move(*identity));
  }
  // errno is still the one stat set, since the block above returns on each path. Only ENOENT leads
  // on to a new identity: after EACCES, for example, a file may well exist and must not be
  // replaced.
  if (errno != ENOENT) return fail("stat " + path + ": " + errnoText(errno));
  auto identity = generateSelfIdentity();
  if (!identity) return fail(identity.error());
  if (auto written = writeFileAtomic(path, encodeSelfIdentity(*identity), kSelfIdentityMode); !written)
    return fail(written.error());
  return PairRecordManager(dir, peers, std::move(*identity));
}

}  // namespace morvane::device
