#include "devsim/usb/identity_cache.hpp"

#include <openssl/bio.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

#include "base/fs.hpp"

namespace morvane::devsim {

namespace {

constexpr std::string_view kHostIdPrefix = "HostID ";

std::string envValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

}  // namespace

std::string defaultIdentityDir() {
  if (std::string dir = envValue("MORVANE_DEVSIM_CACHE"); !dir.empty()) return dir;
  const std::string home = envValue("HOME");
#ifdef __APPLE__
  return home.empty() ? "" : joinPath(home, "Library/Caches/morvane-devsim");
#else
  // A relative XDG_CACHE_HOME is to be ignored, as the convention says.
  if (std::string xdg = envValue("XDG_CACHE_HOME"); xdg.starts_with('/')) return joinPath(xdg, "morvane-devsim");
  return home.empty() ? "" : joinPath(home, ".cache/morvane-devsim");
#endif
}

std::string identityText(const PairMaterial& m) {
  return std::string(kHostIdPrefix) + m.hostId + "\n" + m.rootKeyPem + m.rootCertPem + m.hostKeyPem + m.hostCertPem +
         keyPem(m.deviceKey.get()) + m.deviceCertPem;
}

Result<std::shared_ptr<const PairMaterial>> parseIdentity(const std::string& text) {
  const size_t eol = text.find('\n');
  if (!text.starts_with(kHostIdPrefix) || eol == std::string::npos) return fail("devsim: identity without a HostID");
  std::string hostId = text.substr(kHostIdPrefix.size(), eol - kHostIdPrefix.size());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(text.data() + eol + 1, static_cast<int>(text.size() - eol - 1)),
                                                &BIO_free);
  // Read in the order written; a missing part stays null and the assembly refuses it.
  auto key = [&] { return PkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)); };
  auto cert = [&] { return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)); };
  PkeyPtr rootKey = key();
  X509Ptr root = cert();
  PkeyPtr hostKey = key();
  X509Ptr host = cert();
  PkeyPtr deviceKey = key();
  X509Ptr device = cert();
  return assemblePairMaterial(std::move(rootKey), std::move(root), std::move(hostKey), std::move(host),
                              std::move(deviceKey), std::move(device), std::move(hostId));
}

std::string IdentityCache::pathOf(int slot) const {
  return joinPath(dir_, "identity-" + std::to_string(slot) + ".pem");
}

Result<std::shared_ptr<const PairMaterial>> IdentityCache::next() {
  const int slot = next_++;
  if (dir_.empty() || slot >= kMaxStoredIdentities) return generatePairMaterial();
  const std::string path = pathOf(slot);
  if (auto text = readFile(path)) {
    if (auto stored = parseIdentity(*text)) return stored;
  }
  auto made = generatePairMaterial();
  if (!made) return made;
  Status stored = makeDirs(dir_, 0700);
  if (stored) stored = writeFileAtomic(path, identityText(**made), 0600);
  if (!stored) std::fprintf(stderr, "morvane-devsim: identity not kept: %s\n", stored.error().text().c_str());
  return made;
}

}  // namespace morvane::devsim
