#pragma once
// The pair-record manager of the library's tunnels: a directory holding the host's identity file
// (created on first use, read afterwards) and the path for per-device records. The identity
// holds a private key, so a new file is readable by its owner only; an existing file keeps the
// permissions it has.

#include <string>

#include "base/error.hpp"
#include "device/usb/self_identity.hpp"

namespace morvane::device {

inline constexpr const char* kSelfIdentityFile = "selfIdentity.plist";
inline constexpr const char* kPeersDir = "peers";
inline constexpr mode_t kSelfIdentityMode = 0600;

class PairRecordManager {
 public:
  // Loads dir/selfIdentity.plist, or creates it when absent. Fails when it is a directory, cannot
  // be read or parsed, or cannot be written. The directory must exist.
  static Result<PairRecordManager> open(const std::string& dir);

  const SelfIdentity& identity() const { return identity_; }
  const std::string& directory() const { return dir_; }
  // Where per-device records belong; never created here.
  const std::string& peersPath() const { return peers_; }

 private:
  PairRecordManager(std::string dir, std::string peers, SelfIdentity identity)
      : dir_(std::move(dir)), peers_(std::move(peers)), identity_(std::move(identity)) {}
  std::string dir_;
  std::string peers_;
  SelfIdentity identity_;
};

}  // namespace morvane::device
