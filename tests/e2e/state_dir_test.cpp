#include "shell/state_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

class StateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("MORVANE_STATE_DIR");
    ::setenv("HOME", tmp.path().c_str(), 1);
    log::setSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override { log::setSink({}); }

  std::string support() const { return tmp.path() + "/Library/Application Support"; }

  TempDir tmp;
  std::vector<std::string> lines;
};

TEST_F(StateDir, EnvironmentWinsUnchangedWithoutMigration) {
  makeDirs(support() + "/Silvaran").value();
  ::setenv("MORVANE_STATE_DIR", "rel//dir", 1);
  EXPECT_EQ(defaultStateDir(), "rel//dir");
  EXPECT_TRUE(dirExists(support() + "/Silvaran"));
  EXPECT_TRUE(lines.empty());
}

TEST_F(StateDir, MovesTheEarlierFolderOnce) {
  makeDirs(support() + "/Silvaran/pairrecords").value();
  writeFileAtomic(support() + "/Silvaran/desired.json", "{}").value();
  EXPECT_EQ(applicationSupportStateDir(tmp.path()), support() + "/Morvane");
  EXPECT_FALSE(dirExists(support() + "/Silvaran"));
  EXPECT_EQ(*readFile(support() + "/Morvane/desired.json"), "{}");
  EXPECT_TRUE(dirExists(support() + "/Morvane/pairrecords"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=\"estado trasladado de Silvaran a Morvane\" dir=\"" + support() + "/Morvane\""),
            std::string::npos)
      << lines[0];
}

TEST_F(StateDir, NothingMovesWhenBothExistOrNeither) {
  makeDirs(support() + "/Silvaran").value();
  makeDirs(support() + "/Morvane").value();
  EXPECT_EQ(applicationSupportStateDir(tmp.path()), support() + "/Morvane");
  EXPECT_TRUE(dirExists(support() + "/Silvaran"));

  EXPECT_EQ(applicationSupportStateDir(tmp.path() + "/empty"),
            tmp.path() + "/empty/Library/Application Support/Morvane");
  EXPECT_TRUE(lines.empty());
}

TEST_F(StateDir, LinuxFollowsTheBaseDirectoryConvention) {
  ::unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(xdgStateDir(tmp.path()), tmp.path() + "/.local/state/morvane");
  ::setenv("XDG_STATE_HOME", "/var/tmp/st", 1);
  EXPECT_EQ(xdgStateDir(tmp.path()), "/var/tmp/st/morvane");
  ::setenv("XDG_STATE_HOME", "relative/st", 1);
  EXPECT_EQ(xdgStateDir(tmp.path()), tmp.path() + "/.local/state/morvane") << "a relative value is ignored";
#ifndef __APPLE__
  EXPECT_EQ(defaultStateDir(), tmp.path() + "/.local/state/morvane");
#endif
}

TEST_F(StateDir, NoHomeMeansAFolderBesideTheProgram) {
  ::unsetenv("HOME");
  EXPECT_EQ(defaultStateDir(), ".morvane");
}

}  // namespace
}  // namespace morvane
