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
  EXPECT_EQ(defaultStateDir(), support() + "/Morvane");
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
  EXPECT_EQ(defaultStateDir(), support() + "/Morvane");
  EXPECT_TRUE(dirExists(support() + "/Silvaran"));

  ::setenv("HOME", (tmp.path() + "/empty").c_str(), 1);
  EXPECT_EQ(defaultStateDir(), tmp.path() + "/empty/Library/Application Support/Morvane");
  EXPECT_TRUE(lines.empty());
}

TEST_F(StateDir, NoHomeMeansAFolderBesideTheProgram) {
  ::unsetenv("HOME");
  EXPECT_EQ(defaultStateDir(), ".morvane");
}

}  // namespace
}  // namespace morvane
