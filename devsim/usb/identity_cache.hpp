#pragma once
// Pair material kept on disk between runs: three RSA keys take seconds to generate on a busy
// machine and milliseconds to read. The n-th device a devsim adds takes the n-th stored identity,
// so a folder holds no more than the devices one run had; past kMaxStoredIdentities they are
// generated and not kept. A file that is missing, unreadable or fails any check is regenerated
// and replaced whole (a temporary file renamed over it), so devsims started at once never read a
// half-written one, and a damaged one is never served.

#include <atomic>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "devsim/usb/pair_material.hpp"

namespace morvane::devsim {

inline constexpr int kMaxStoredIdentities = 8;

// MORVANE_DEVSIM_CACHE when set, otherwise the user's cache folder (~/Library/Caches/morvane-devsim
// on macOS, $XDG_CACHE_HOME/morvane-devsim or ~/.cache/morvane-devsim elsewhere); "" without a home.
std::string defaultIdentityDir();

// The file form: "HostID <id>" on the first line, then the PEM of the root key and certificate,
// the host's and the device's.
std::string identityText(const PairMaterial& m);
Result<std::shared_ptr<const PairMaterial>> parseIdentity(const std::string& text);

class IdentityCache {
 public:
  // The folder is created (0700) at the first store; its files are written 0600.
  explicit IdentityCache(std::string dir) : dir_(std::move(dir)) {}

  // The next device's identity. A failure to store is reported on standard error and leaves the
  // fresh identity in use.
  Result<std::shared_ptr<const PairMaterial>> next();

  std::string pathOf(int slot) const;

 private:
  const std::string dir_;
  std::atomic<int> next_{0};
};

}  // namespace morvane::devsim
