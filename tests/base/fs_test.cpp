#include "base/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

TEST(Fs, JoinAndClean) {
  EXPECT_EQ(joinPath("/home/u/", "Library"), "/home/u/Library");
  EXPECT_EQ(joinPath("a//b", "./c/"), "a/b/c");
  EXPECT_EQ(joinPath("/a/b", "../c"), "/a/c");
  EXPECT_EQ(cleanPath("/../x"), "/x");
  EXPECT_EQ(cleanPath("../x//"), "../x");
  EXPECT_EQ(cleanPath(""), ".");
  EXPECT_EQ(joinPath(".morvane", "desired.json"), ".morvane/desired.json");
}

TEST(Fs, MakeDirsCreatesParentsWith0755) {
  TempDir tmp;
  const std::string deep = tmp.path() + "/a/b/c";
  ASSERT_TRUE(makeDirs(deep));
  ASSERT_TRUE(makeDirs(deep));  // existing is fine
  struct stat st {};
  ASSERT_EQ(::stat((tmp.path() + "/a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u & ~tmp.umask());
  writeFileAtomic(tmp.path() + "/file", "x").value();
  EXPECT_FALSE(makeDirs(tmp.path() + "/file/sub"));
}

TEST(Fs, AtomicWriteReplacesWholeAndLeavesNoTemporary) {
  TempDir tmp;
  const std::string path = tmp.path() + "/desired.json";
  ASSERT_TRUE(writeFileAtomic(path, std::string(100000, 'a')));
  ASSERT_TRUE(writeFileAtomic(path, "short"));
  EXPECT_EQ(*readFile(path), "short");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  // A directory that cannot take the temporary file fails and leaves the old content.
  ASSERT_EQ(::chmod(tmp.path().c_str(), 0500), 0);
  if (::access(tmp.path().c_str(), W_OK) != 0) {  // root writes anyway
    EXPECT_FALSE(writeFileAtomic(path, "new"));
    EXPECT_EQ(*readFile(path), "short");
  }
  ::chmod(tmp.path().c_str(), 0755);
}

TEST(Fs, DirExists) {
  TempDir tmp;
  EXPECT_TRUE(dirExists(tmp.path()));
  EXPECT_FALSE(dirExists(tmp.path() + "/missing"));
  writeFileAtomic(tmp.path() + "/f", "").value();
  EXPECT_FALSE(dirExists(tmp.path() + "/f"));
  std::filesystem::create_directory_symlink(tmp.path(), tmp.path() + "/link");
  EXPECT_TRUE(dirExists(tmp.path() + "/link"));
}

}  // namespace
}  // namespace morvane
