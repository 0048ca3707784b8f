#pragma once
// The host's pairing identity for tunnels to the device: a binary property list holding
// `identifier` (upper-case UUID text), `irk` (16 random bytes), `privateKey` (the 32-byte Ed25519
// seed) and `publicKey` (the matching 32-byte Ed25519 public key).

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::device {

inline constexpr size_t kIrkSize = 16;
inline constexpr size_t kEd25519KeySize = 32;

struct SelfIdentity {
  std::string identifier;
  std::string irk;
  std::string privateKey;
  std::string publicKey;
};

// A fresh identity from the system's random source.
Result<SelfIdentity> generateSelfIdentity();

std::string encodeSelfIdentity(const SelfIdentity& identity);
// Fails unless the bytes are a property list with all four members of the right types and sizes.
Result<SelfIdentity> decodeSelfIdentity(std::string_view bytes);

}  // namespace morvane::device
