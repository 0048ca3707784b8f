// The Info.plist that Morvane.app carries: a property list that a tool of its own reads, naming the
// bundle by the launch agent's label and making the application an agent (no Dock icon, no menu bar).
// The agent file is the one start at login writes, with a fake launchctl first on PATH.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "device/usb/plist.hpp"
#include "shell/agent_label.hpp"
#include "shell/autostart.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using device::dictBool;
using device::dictString;

device::PlistPtr readPlist(const std::string& path) {
  auto bytes = readFile(path);
  if (!bytes) ADD_FAILURE() << bytes.error().text();
  auto plist = device::plistParse(bytes.value_or(""));
  if (!plist) ADD_FAILURE() << plist.error().text();
  return plist ? std::move(*plist) : nullptr;
}

device::PlistPtr readInfoPlist() { return readPlist(MORVANE_INFO_PLIST); }

// plistutil 2.2 exits with 0 even when it cannot read its input: the converted file is the proof.
TEST(InfoPlist, PlistutilReadsIt) {
  TempDir dir;
  const std::string out = dir.path() + "/Info.bplist";
  auto run = runProcess({MORVANE_PLISTUTIL, "-i", MORVANE_INFO_PLIST, "-o", out}, 10s);
  ASSERT_TRUE(run) << run.error().text();
  auto binary = readFile(out);
  ASSERT_TRUE(binary);
  EXPECT_TRUE(binary->starts_with("bplist00"));
}

TEST(InfoPlist, NamesTheBundleByTheAgentLabel) {
  auto info = readInfoPlist();
  ASSERT_TRUE(info);
  EXPECT_EQ(dictString(info.get(), "CFBundleIdentifier"), std::string(kAgentLabel));
}

TEST(InfoPlist, TheLaunchAgentFileNamesTheSameLabel) {
  TempDir tmp;
  ASSERT_TRUE(makeDirs(tmp.path() + "/bin"));
  ASSERT_TRUE(writeFileAtomic(tmp.path() + "/bin/launchctl", "#!/bin/sh\nexit 0\n", 0755));
  ::setenv("PATH", (tmp.path() + "/bin:" + std::getenv("PATH")).c_str(), 1);
  std::ostringstream out;
  auto agent = launchdAgent({.home = tmp.path(),
                             .configHome = tmp.path() + "/config",
                             .uid = 501,
                             .executable = [] { return Result<std::string>("/Applications/Morvane.app/Contents/MacOS/Morvane"); },
                             .out = &out});
  ASSERT_TRUE(agent->on());

  auto file = readPlist(agent->filePath());
  auto info = readInfoPlist();
  ASSERT_TRUE(file && info);
  EXPECT_EQ(dictString(file.get(), "Label"), dictString(info.get(), "CFBundleIdentifier"));
}

TEST(InfoPlist, DescribesAnAgentApplicationThatLaunchServicesCanStart) {
  auto info = readInfoPlist();
  ASSERT_TRUE(info);
  EXPECT_EQ(dictBool(info.get(), "LSUIElement"), true);
  const struct {
    const char* key;
    const char* value;
  } cases[] = {
      {"CFBundleExecutable", "Morvane"},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleIconFile", "Morvane.icns"},
      {"CFBundleShortVersionString", MORVANE_APP_VERSION},
      {"CFBundleVersion", MORVANE_APP_VERSION},
      {"LSMinimumSystemVersion", MORVANE_MACOS_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(dictString(info.get(), c.key), std::string(c.value)) << c.key;
}

}  // namespace
}  // namespace morvane
