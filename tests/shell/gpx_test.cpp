#include "shell/gpx.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using Points = std::vector<std::array<double, 2>>;

TEST(GPX, PointsByPrecedenceAndInDocumentOrder) {
  const struct {
    const char* name;
    std::string doc;
    Points want;
  } cases[] = {
      {"tracks win over routes and waypoints",
       R"(<gpx><wpt lat="9" lon="9"/><rte><rtept lat="8" lon="8"/></rte>
          <trk><trkseg><trkpt lat="1" lon="2"/><trkpt lat="3" lon="4"/></trkseg><trkseg><trkpt lat="5" lon="6"/></trkseg></trk>
          <trk><trkseg><trkpt lat="7" lon="8"/></trkseg></trk></gpx>)",
       {{1, 2}, {3, 4}, {5, 6}, {7, 8}}},
      {"routes win over waypoints",
       R"(<gpx><wpt lat="9" lon="9"/><rte><rtept lat="1" lon="2"/></rte><rte><rtept lat="3" lon="4"/></rte></gpx>)",
       {{1, 2}, {3, 4}}},
      {"waypoints alone, in document order",
       R"(<gpx><wpt lat="5" lon="6"/><wpt lat="-1.5" lon="2e1"/></gpx>)",
       {{5, 6}, {-1.5, 20}}},
      {"a trkpt right under trk is not a track point",
       R"(<gpx><trk><trkpt lat="9" lon="9"/></trk><wpt lat="1" lon="1"/></gpx>)",
       {{1, 1}}},
      {"names match by their local part, any root",
       R"(<g:doc xmlns:g="x"><g:trk><g:trkseg><g:trkpt g:lat=" 1.5 " lon="2"/></g:trkseg></g:trk></g:doc>)",
       {{1.5, 2}}},
      {"a missing or empty attribute counts as 0",
       R"(<gpx><wpt lon="2"/><wpt lat="" lon="3"/></gpx>)",
       {{0, 2}, {0, 3}}},
      {"UTF-8 declared in any case, with a byte-order mark",
       "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><gpx><wpt lat=\"1\" lon=\"2\" name=\"Cañada\"/></gpx>",
       {{1, 2}}},
  };
  for (const auto& c : cases) {
    auto got = parseGPX(c.doc);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(GPX, UnreadableDocuments) {
  const struct {
    std::string doc;
    std::string error;
  } cases[] = {
      {R"(<?xml version="1.0" encoding="ISO-8859-1"?><gpx/>)", "GPX ilegible: codificación \"ISO-8859-1\" no admitida"},
      {"<gpx><wpt lat=\"1\" lon=\"2\" name=\"Ca\xF1"
       "ada\"/></gpx>",
       "GPX ilegible: el documento no es UTF-8 válido"},
      {"<gpx><wpt lat=\"1\" lon=\"2\"></gpx>", "GPX ilegible: XML mal formado en el byte 28: Start-end tags mismatch"},
      {"", "GPX ilegible: XML mal formado en el byte 0: No document element found"},
      {R"(<gpx><trk><trkseg><trkpt lat="1" lon="2"/></trkseg></trk><wpt lat="1" lon="east"/></gpx>)",
       "GPX ilegible: lon \"east\" no es un número"},
      {R"(<gpx><wpt lat="nan" lon="1"/></gpx>)", "GPX ilegible: lat \"nan\" no es un número"},
      {R"(<gpx><wpt lat=" " lon="1"/></gpx>)", "GPX ilegible: lat \" \" no es un número"},
      {R"(<gpx><metadata><wpt lat="1" lon="1"/></metadata></gpx>)", "el GPX no tiene puntos"},
  };
  for (const auto& c : cases) {
    auto got = parseGPX(c.doc);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

}  // namespace
}  // namespace morvane
