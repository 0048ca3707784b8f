#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "base/fs.hpp"
#include "base/log.hpp"
#include "engine/engine.hpp"
#include "engine_test_access.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

class Desired : public ::testing::Test {
 protected:
  void SetUp() override {
    log::setSink([this](std::string_view l) { lines.emplace_back(l); });
  }
  void TearDown() override { log::setSink({}); }

  std::optional<latLon> load(const std::string& content) {
    writeFileAtomic(tmp.path() + "/desired.json", content).value();
    Engine e(tmp.path());
    e.LoadDesired();
    return e.desired();
  }

  TempDir tmp;
  std::vector<std::string> lines;
};

TEST_F(Desired, LoadsSavedFile) {
  auto d = load(R"({"lat":40.4168,"lon":-3.7038})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->lat, 40.4168);
  EXPECT_EQ(d->lon, -3.7038);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("msg=\"ubicacion recuperada de disco\" lat=40.4168 lon=-3.7038"), std::string::npos);
}

TEST_F(Desired, DecodingRules) {
  const struct {
    const char* content;
    double lat, lon;
  } cases[] = {
      {R"({"lat":1})", 1, 0},
      {R"({"LAT":2,"Lon":3,"extra":[1,2]})", 2, 3},
      {R"({"lat":null,"lon":5})", 0, 5},
      {R"( {"lat":-90,"lon":180} )", -90, 180},
  };
  for (const auto& c : cases) {
    auto d = load(c.content);
    ASSERT_TRUE(d) << c.content;
    EXPECT_EQ(d->lat, c.lat) << c.content;
    EXPECT_EQ(d->lon, c.lon) << c.content;
  }
}

// A point off the globe would be sent to the device by every pass and beat.
TEST_F(Desired, MalformedMissingOrOffTheGlobeIsIgnoredSilently) {
  for (const char* bad : {"", "no es json", R"({"lat":"1"})", "[1,2]", R"({"lat":1}x)", R"({"lat":1e400})", "{",
                          R"({"lat":95.0005,"lon":0})", R"({"lat":0,"lon":-180.5})", R"({"lat":-1e308,"lon":0})"}) {
    EXPECT_FALSE(load(bad)) << bad;
  }
  Engine missing(tmp.path() + "/nowhere");
  missing.LoadDesired();
  EXPECT_FALSE(missing.desired());
  EXPECT_TRUE(lines.empty());
}

// A crash between writing the temporary file and renaming it leaves the temporary file behind.
TEST_F(Desired, StartRemovesWhatAnInterruptedWriteLeftAndNothingElse) {
  const std::string leftovers[] = {"desired.json.tmp-Ab3xYz", "desired.json.tmp-000000"};
  const std::string kept[] = {"desired.json", "other.json.tmp-Ab3xYz", "desired.json.bak"};
  for (const auto& name : leftovers) writeFileAtomic(tmp.path() + "/" + name, R"({"lat":1,"lon":2})").value();
  for (const auto& name : kept) writeFileAtomic(tmp.path() + "/" + name, R"({"lat":3,"lon":4})").value();
  Engine e(tmp.path());
  e.LoadDesired();
  for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(tmp.path() + "/" + name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(tmp.path() + "/" + name)) << name;
  ASSERT_TRUE(e.desired());
  EXPECT_EQ(e.desired()->lat, 3);
}

TEST_F(Desired, SaveWritesExactBytesAndRemovesWhenNone) {
  Engine e(tmp.path() + "/new/state");  // created 0755 with its parents on first save
  EngineTestAccess::setDesired(e, latLon{40.4168, -3.7038});
  EXPECT_EQ(*readFile(e.desiredPath()), R"({"lat":40.4168,"lon":-3.7038})");
  struct stat st {};
  ASSERT_EQ(::stat(e.desiredPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_TRUE(dirExists(tmp.path() + "/new/state"));

  EngineTestAccess::setDesired(e, latLon{1e-7, 0.1});
  EXPECT_EQ(*readFile(e.desiredPath()), R"({"lat":1e-7,"lon":0.1})");
  EngineTestAccess::setDesired(e, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));
  EngineTestAccess::setDesired(e, std::nullopt);  // removing a missing file is fine
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path() + "/new/state"), {}), 0);
}

}  // namespace
}  // namespace morvane
