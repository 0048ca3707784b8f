// The Info.plist that Morvane.app carries: a property list that a tool of its own reads, naming the
// bundle by the launch agent's label and making the application an agent (no Dock icon, no menu bar).

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "device/usb/plist.hpp"
#include "shell/agent_label.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using device::dictBool;
using device::dictString;

device::PlistPtr readInfoPlist() {
  auto bytes = readFile(MORVANE_INFO_PLIST);
  if (!bytes) ADD_FAILURE() << bytes.error().text();
  auto plist = device::plistParse(bytes.value_or(""));
  if (!plist) ADD_FAILURE() << plist.error().text();
  return plist ? std::move(*plist) : nullptr;
}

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
