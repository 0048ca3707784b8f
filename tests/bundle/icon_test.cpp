// The icons come from one drawing (scripts/make_icon.py): the page's committed icon.png, and the
// bundle's Morvane.icns, which the Mac build draws. Finder picks an image by its type code, so each
// one must hold a PNG of exactly the size that Apple's icon format gives that code.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/fs.hpp"
#include "base/process.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

const std::string kScript = std::string(MORVANE_SOURCE_DIR) + "/scripts/make_icon.py";

uint32_t bigEndian32(std::string_view bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TEST(Icon, TheCommittedPageIconIsTheDrawing) {
  TempDir dir;
  const std::string out = dir.path() + "/icon.png";
  auto run = runProcess({MORVANE_PYTHON, kScript, out}, 60s);
  ASSERT_TRUE(run) << run.error().text() << run->err;
  EXPECT_EQ(readFile(out).value_or("drawn"), readFile(std::string(MORVANE_SOURCE_DIR) + "/ui/icon.png").value_or(""));
}

TEST(Icon, TheBundleIconHoldsEverySizeUnderItsOwnTypeCode) {
  TempDir dir;
  const std::string out = dir.path() + "/Morvane.icns";
  auto run = runProcess({MORVANE_PYTHON, kScript, "--icns", out}, 120s);
  ASSERT_TRUE(run) << run.error().text();
  auto icns = readFile(out);
  ASSERT_TRUE(icns);
  const std::string_view bytes = *icns;

  ASSERT_GE(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(0, 4), "icns");
  EXPECT_EQ(bigEndian32(bytes, 4), bytes.size());

  // Apple's type codes for PNG images, and the pixels each stands for (the @2x ones double).
  std::map<std::string, uint32_t> expected = {
      {"icp4", 16}, {"icp5", 32},  {"ic11", 32},  {"icp6", 64},  {"ic12", 64},
      {"ic07", 128}, {"ic08", 256}, {"ic13", 256}, {"ic09", 512}, {"ic14", 512},
  };
  size_t at = 8;
  while (at + 8 <= bytes.size()) {
    const std::string type(bytes.substr(at, 4));
    const uint32_t length = bigEndian32(bytes, at + 4);
    ASSERT_GE(length, 8u + 24u) << type;
    ASSERT_LE(at + length, bytes.size()) << type;
    const std::string_view png = bytes.substr(at + 8, length - 8);
    SCOPED_TRACE(type);
    EXPECT_EQ(png.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    auto size = expected.find(type);
    ASSERT_NE(size, expected.end()) << "unexpected or repeated type";
    EXPECT_EQ(bigEndian32(png, 16), size->second);  // width
    EXPECT_EQ(bigEndian32(png, 20), size->second);  // height
    expected.erase(size);
    at += length;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_TRUE(expected.empty()) << expected.size() << " sizes missing";
}

}  // namespace
}  // namespace morvane
