/*
 * Creates the host's identity from fresh random material and converts it to and from a binary
 * property list. Encoding and decoding share the same four member names, and decoding refuses a
 * list in which one is missing or has the wrong type or size. Keys are held as raw bytes in
 * strings, so their length matters and they may contain zeros.
 */
#include "device/usb/self_identity.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "device/usb/plist.hpp"
#include "device/usb/uuid.hpp"

namespace morvane::device {

static Result<std::string> randomBytes(size_t n) {
  std::string out(n, '\0');
  // RAND_bytes reports success with 1 and nothing else; on any other result the buffer must not be
  // used as random data.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    return fail("pairing: no random bytes");
  return out;
}

Result<SelfIdentity> generateSelfIdentity() {
  // The unique_ptr frees the key on each return below. Key generation gives null on failure, which
  // the next check catches.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          &EVP_PKEY_free);
  if (!key) return fail("pairing: cannot generate an Ed25519 key");
  SelfIdentity id;
  id.privateKey.resize(kEd25519KeySize);
  id.publicKey.resize(kEd25519KeySize);
  // These lengths go in as the room available and come back as the bytes written, so they are
  // compared with kEd25519KeySize again after the calls.
  size_t privLen = kEd25519KeySize, pubLen = kEd25519KeySize;
  if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(id.privateKey.data()), &privLen) != 1 ||
      EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(id.publicKey.data()), &pubLen) != 1 ||
      privLen != kEd25519KeySize || pubLen != kEd25519KeySize)
    return fail("pairing: cannot read the Ed25519 key");
  auto uuid = randomUuid();
  if (!uuid) return fail(uuid.error());
  auto irk = randomBytes(kIrkSize);
  if (!irk) return fail(irk.error());
  id.identifier = std::move(*uuid);
  id.irk = std::move(*irk);
  return id;
}

std::string encodeSelfIdentity(const SelfIdentity& identity) {
  // Setting an item hands the new node to the dictionary, so freeing dict frees the whole tree and
  // the members need no owner of their own.
  PlistPtr dict(plist_new_dict());
  plist_dict_set_item(dict.get(), "identifier", plist_new_string(identity.identifier.c_str()));
  plist_dict_set_item(dict.get(), "irk", plist_new_data(identity.irk.data(), identity.irk.size()));
  plist_dict_set_item(dict.get(), "privateKey", plist_new_data(identity.privateKey.data(), identity.privateKey.size()));
  plist_dict_set_item(dict.get(), "publicKey", plist_new_data(identity.publicKey.data(), identity.publicKey.size()));
  return plistToBinary(dict.get());
}

Result<SelfIdentity> decodeSelfIdentity(std::string_view bytes) {
  auto tree = plistParse(bytes);
  if (!tree) return fail(tree.error());
  SelfIdentity id;
  auto identifier = dictString(tree->get(), "identifier");
  auto irk = dictData(tree->get(), "irk");
  auto priv = dictData(tree->get(), "privateKey");
  auto pub = dictData(tree->get(), "publicKey");
  // The readers give nullopt for a member of another type, so an irk stored as text fails like an
  // absent one. Sizes must match exactly: an irk of 15 bytes is refused, not padded.
  if (!identifier || identifier->empty() || !irk || irk->size() != kIrkSize || !priv ||
      priv->size() != kEd25519KeySize || !pub || pub->size() != kEd25519KeySize)
    return fail("pairing: not an identity (identifier, irk, privateKey, publicKey)");
  return SelfIdentity{std::move(*identifier), std::move(*irk), std::move(*priv), std::move(*pub)};
}

}  // namespace morvane::device
