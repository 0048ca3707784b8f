/*
 * Opens pair record directories through PairRecordManager against real files on disk. The first
 * open writes a binary property list with a fresh identity, and a later open of the same directory
 * must return the same keys and leave the bytes alone. Further tests check that the two key halves
 * match, that unusable content at the identity path makes open fail, and that an absent directory
 * does too. Tests that touch the disk make their own TempDir, so no identity carries over between
 * them.
 */
#include "device/usb/pair_record_manager.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <functional>
#include <memory>

#include "base/fs.hpp"
#include "device/usb/plist.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::device {
namespace {

mode_t modeOf(const std::string& path) {
  // The mask drops the file type bits, so a regular file with st_mode 0100600 gives 0600 and
  // compares directly with a chmod value.
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(PairRecordManagerTest, CreatesTheIdentityOnceThenReusesIt) {
  TempDir dir;
  const std::string file = joinPath(dir.path(), kSelfIdentityFile);
  auto first = PairRecordManager::open(dir.path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  EXPECT_EQ(modeOf(file), 0600u) << "the file holds a private key";
  EXPECT_EQ(first->peersPath(), joinPath(dir.path(), "peers"));
  EXPECT_FALSE(dirExists(first->peersPath())) << "peers is derived, never created";

  auto bytes = readFile(file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_TRUE(bytes->starts_with("bplist00"));
  auto tree = plistParse(*bytes);
  ASSERT_TRUE(tree.has_value());
  EXPECT_EQ(plist_dict_get_size(tree->get()), 4u);
  auto identifier = dictString(tree->get(), "identifier");
  ASSERT_TRUE(identifier.has_value());
  // The length of a UUID as text, 32 hex digits and 4 hyphens. The loop below admits upper-case
  // digits only.
  EXPECT_EQ(identifier->size(), 36u);
  EXPECT_EQ(*identifier, first->identity().identifier);
  for (char ch : *identifier) EXPECT_TRUE(ch == '-' || std::isdigit(ch) || (ch >= 'A' && ch <= 'F')) << *identifier;
  EXPECT_EQ(dictData(tree->get(), "irk")->size(), 16u);
  EXPECT_EQ(dictData(tree->get(), "privateKey")->size(), 32u);
  EXPECT_EQ(dictData(tree->get(), "publicKey")->size(), 32u);

  // An owner who opened the file up a little keeps that choice; the content is reused as is.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  auto second = PairRecordManager::open(dir.path());
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_EQ(second->identity().identifier, first->identity().identifier);
  EXPECT_EQ(second->identity().privateKey, first->identity().privateKey);
  EXPECT_EQ(second->identity().publicKey, first->identity().publicKey);
  EXPECT_EQ(second->identity().irk, first->identity().irk);
  EXPECT_EQ(modeOf(file), 0640u);
  // Comparing whole files also catches a rewrite that keeps the keys but encodes them differently.
  EXPECT_EQ(readFile(file).value_or(""), *bytes);
}

TEST(PairRecordManagerTest, PublicKeyBelongsToThePrivateSeed) {
  auto a = generateSelfIdentity();
  ASSERT_TRUE(a.has_value());
  // Derives the public key again from the seed with OpenSSL, so halves that were generated apart
  // or swapped fail the comparison.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr,
                                   reinterpret_cast<const unsigned char*>(a->privateKey.data()), a->privateKey.size()),
      &EVP_PKEY_free);
  ASSERT_TRUE(key);
  std::string pub(32, '\0');
  size_t len = pub.size();
  ASSERT_EQ(EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(pub.data()), &len), 1);
  EXPECT_EQ(pub, a->publicKey);
}

TEST(PairRecordManagerTest, WhatStandsInTheFilesPlaceMustBeAnIdentity) {
  const std::pair<const char*, std::function<void(const std::string&)>> cases[] = {
      {"directory", [](const std::string& p) { ASSERT_TRUE(makeDirs(p)); }},
      {"garbage", [](const std::string& p) { ASSERT_TRUE(writeFileAtomic(p, "not a property list")); }},
      {"empty", [](const std::string& p) { ASSERT_TRUE(writeFileAtomic(p, "")); }},
      {"short key",
       [](const std::string& p) {
         SelfIdentity id = *generateSelfIdentity();
         // One byte less than an Ed25519 seed; the other fields stay as generated, so only the
         // length is wrong.
         id.privateKey.resize(31);
         ASSERT_TRUE(writeFileAtomic(p, encodeSelfIdentity(id)));
       }},
  };
  for (const auto& [name, prepare] : cases) {
    TempDir dir;
    const std::string file = joinPath(dir.path(), kSelfIdentityFile);
    prepare(file);
    // If the path cannot be read as a file, this holds no value and only has_value is compared.
    // Otherwise the bytes must match too: a failed open may not replace a damaged file with a new
    // identity.
    auto before = readFile(file);
    auto manager = PairRecordManager::open(dir.path());
    EXPECT_FALSE(manager.has_value()) << name;
    EXPECT_EQ(readFile(file).has_value(), before.has_value()) << name << ": left in place";
    if (before) {
      EXPECT_EQ(readFile(file).value_or(""), *before) << name << ": left untouched";
    }
  }
}

TEST(PairRecordManagerTest, MissingDirectoryIsAnError) {
  TempDir dir;
  EXPECT_FALSE(PairRecordManager::open(joinPath(dir.path(), "absent")).has_value());
}

}  // namespace
}  // namespace morvane::device
