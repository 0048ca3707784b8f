#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json.hpp"
#include "base/number.hpp"

namespace morvane {
namespace {

TEST(Number, JSONFormMatchesStoredFiles) {
  const struct {
    double v;
    const char* want;
  } cases[] = {
      {1, "1"},
      {0.1, "0.1"},
      {40.758, "40.758"},
      {-3.7038, "-3.7038"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-6, "0.000001"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {0, "0"},
      {-0.0, "-0"},
      {123456789.25, "123456789.25"},
      {40.4168, "40.4168"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatJSONNumber(c.v), c.want) << c.want;
}

TEST(Number, LogForm) {
  EXPECT_EQ(formatLogNumber(40.4168), "40.4168");
  EXPECT_EQ(formatLogNumber(1e6), "1e+06");
  EXPECT_EQ(formatLogNumber(123456.5), "123456.5");
  EXPECT_EQ(formatLogNumber(0.00001), "1e-05");
  EXPECT_EQ(formatLogNumber(0.0001), "0.0001");
  EXPECT_EQ(formatLogNumber(std::nan("")), "NaN");
}

TEST(JsonWriter, MembersInOrderAndCompact) {
  JsonWriter w;
  w.beginObject().key("b").number(1).key("a").null().key("c").beginArray().number(0.5).boolean(true).endArray();
  w.key("d").beginObject().endObject().key("e").string("x").key("f").integer(-7).endObject();
  EXPECT_EQ(*std::move(w).finish(), R"({"b":1,"a":null,"c":[0.5,true],"d":{},"e":"x","f":-7})");
}

TEST(JsonWriter, EscapesForPagesAndKeepsOneLine) {
  std::string out;
  appendJSONString(out,
                   "a\"b\\c\nd<e>&\x01\xe2\x80\xa8"
                   "ñ\xff");
  EXPECT_EQ(out, R"("a\"b\\c\nd\u003ce\u003e\u0026\u0001\u2028ñ\ufffd")");
}

TEST(JsonWriter, NonFiniteNumberFailsTheDocument) {
  JsonWriter w;
  w.beginArray().number(std::numeric_limits<double>::infinity()).endArray();
  auto r = std::move(w).finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "json: unsupported value: +Inf");
}

}  // namespace
}  // namespace morvane
