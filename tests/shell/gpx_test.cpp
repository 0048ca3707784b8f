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

TEST(GPX, UnreadableDocumentsNameTheLineToMend) {
  const struct {
    std::string doc;
    std::string error;
  } cases[] = {
      {R"(<?xml version="1.0" encoding="ISO-8859-1"?><gpx/>)",
       "GPX ilegible: el archivo dice estar en \"ISO-8859-1\"; guárdalo como UTF-8"},
      {"<gpx>\n<wpt lat=\"1\" lon=\"2\" name=\"Ca\xF1"
       "ada\"/></gpx>",
       "GPX ilegible: línea 2: el archivo no está en UTF-8; guárdalo como UTF-8"},
      {"<gpx>\n  <wpt lat=\"1\" lon=\"2\">\n</gpx>",
       "GPX ilegible: línea 3: una etiqueta se cierra con otro nombre o no se cierra; corrige el archivo o vuelve a "
       "exportarlo"},
      {"<gpx>\n<wpt lat=\"1\" lon=2/></gpx>",
       "GPX ilegible: línea 2: hay un atributo mal escrito; corrige el archivo o vuelve a exportarlo"},
      {"<gpx><!-- sin cerrar </gpx>",
       "GPX ilegible: línea 1: hay un comentario sin cerrar; corrige el archivo o vuelve a exportarlo"},
      {"", "GPX ilegible: el archivo está vacío o no es XML; elige un archivo .gpx"},
      {"hola", "GPX ilegible: el archivo está vacío o no es XML; elige un archivo .gpx"},
      // A malformed number anywhere, even among points that would not be taken.
      {"<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"2\"/></trkseg></trk>\n\n<wpt lat=\"1\" lon=\"east\"/></gpx>",
       "GPX ilegible: línea 3: lon \"east\" no es un número; escribe los grados con punto decimal, como 40.4168"},
      {R"(<gpx><wpt lat="nan" lon="1"/></gpx>)",
       "GPX ilegible: línea 1: lat \"nan\" no es un número; escribe los grados con punto decimal, como 40.4168"},
      {R"(<gpx><wpt lat="1e400" lon="1"/></gpx>)",
       "GPX ilegible: línea 1: lat \"1e400\" no es un número; escribe los grados con punto decimal, como 40.4168"},
      {R"(<gpx><metadata><wpt lat="1" lon="1"/></metadata></gpx>)", "el GPX no tiene puntos"},
  };
  for (const auto& c : cases) {
    auto got = parseGPX(c.doc);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST(GPX, PointsTheDeviceCannotTakeAreRefusedByLine) {
  const struct {
    const char* name;
    std::string doc;
    std::string error;  // empty: accepted
  } cases[] = {
      {"latitude beyond any place", "<gpx>\n<wpt lat=\"1e308\" lon=\"0\"/></gpx>",
       "línea 2: la latitud \"1e308\" está fuera de rango (tiene que estar entre -90 y 90)"},
      {"longitude past the antimeridian",
       "<gpx><wpt lat=\"0\" lon=\"1\"/>\n\n\n<wpt lat=\"0\" lon=\" -180.5 \"/></gpx>",
       "línea 4: la longitud \"-180.5\" está fuera de rango (tiene que estar entre -180 y 180)"},
      {"latitude and longitude swapped",
       "<gpx><trk><trkseg>\n<trkpt lat=\"140.4\" lon=\"-3.7\"/>\n</trkseg></trk></gpx>",
       "línea 2: la latitud \"140.4\" está fuera de rango (tiene que estar entre -90 y 90); ¿están la latitud y la "
       "longitud al revés?"},
      {"both ends of both ranges", R"(<gpx><wpt lat="90" lon="-180"/><wpt lat="-90" lon="180"/></gpx>)", ""},
      {"points not taken are not sent, so not checked",
       R"(<gpx><rte><rtept lat="1" lon="1"/></rte><wpt lat="95" lon="0"/></gpx>)", ""},
  };
  for (const auto& c : cases) {
    auto got = parseGPX(c.doc);
    if (c.error.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
  }
}

std::string waypoints(size_t count, const std::string& after = "") {
  std::string doc = "<gpx>\n";
  for (size_t i = 0; i < count; ++i) doc += "<wpt lat=\"40.4\" lon=\"-3.7\"/>\n";
  return doc + after + "</gpx>\n";
}

TEST(GPX, AsManyPointsAsARouteMayHold) {
  auto largest = parseGPX(waypoints(50000));
  ASSERT_TRUE(largest) << largest.error().text();
  EXPECT_EQ(largest->size(), 50000u);

  auto tooMany = parseGPX(waypoints(50001));
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().text(), "la ruta no puede tener mas de 50000 puntos");
  // Reading stops at the point past the limit: what follows is not looked at.
  auto thenBroken = parseGPX(waypoints(50001, "<wpt lat=\"x\"/>"));
  ASSERT_FALSE(thenBroken);
  EXPECT_EQ(thenBroken.error().text(), "la ruta no puede tener mas de 50000 puntos");
}

TEST(GPX, TimesOfTheTakenPoints) {
  const struct {
    const char* name;
    std::string doc;
    std::vector<double> times;
  } cases[] = {
      {"seconds from the first point, a stop kept as a wait, offsets and fractions",
       R"(<gpx><trk><trkseg>
          <trkpt lat="1" lon="1"><ele>5</ele><time>2024-05-01T10:00:00Z</time></trkpt>
          <trkpt lat="1" lon="2"><time> 2024-05-01T12:00:30.5+02:00 </time></trkpt>
          <trkpt lat="1" lon="3"><time>2024-05-01T10:00:30.5Z</time></trkpt>
          <trkpt lat="1" lon="4"><time>2024-05-01T05:31:00-04:30</time></trkpt>
        </trkseg></trk></gpx>)",
       {0, 30.5, 30.5, 60}},
      {"across midnight and a leap day",
       R"(<gpx><rte><rtept lat="1" lon="1"><time>2024-02-28T23:59:00Z</time></rtept>
          <rtept lat="1" lon="2"><time>2024-03-01T00:01:00Z</time></rtept></rte></gpx>)",
       {0, 86400 + 120}},
      {"the times of points not taken are not looked at",
       R"(<gpx><wpt lat="1" lon="1"><time>ayer</time></wpt><wpt lat="1" lon="1"/>
          <trk><trkseg><trkpt lat="1" lon="1"><time>2024-05-01T10:00:00Z</time></trkpt>
          <trkpt lat="1" lon="2"><time>2024-05-01T10:00:01Z</time></trkpt></trkseg></trk></gpx>)",
       {0, 1}},
  };
  for (const auto& c : cases) {
    auto got = parseTimedGPX(c.doc);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->times, c.times) << c.name;
    EXPECT_EQ(got->points.size(), c.times.size()) << c.name;
  }
}

TEST(GPX, TimesThatCannotBeFollowedNameTheirLine) {
  const std::string missing =
      "línea 3: el punto no tiene hora (<time>); para ir al ritmo del GPX cada punto necesita "
      "la suya: quita -gpx-times o usa un GPX con horas";
  const auto malformed = [](int line, const std::string& text) {
    return "GPX ilegible: línea " + std::to_string(line) + ": la hora \"" + text +
           "\" no es una fecha y hora como 2024-05-01T10:00:00Z; corrígela o vuelve a exportar el archivo";
  };
  const struct {
    const char* name;
    std::string doc;
    std::string error;
  } cases[] = {
      {"a point without a time",
       "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></trkpt>\n"
       "<trkpt lat=\"1\" lon=\"2\"><ele>3</ele></trkpt></trkseg></trk></gpx>",
       missing},
      {"a time as an attribute, not a child",
       "<gpx>\n<wpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></wpt>\n<wpt lat=\"1\" lon=\"2\" "
       "time=\"2024-05-01T10:00:01Z\"/></gpx>",
       missing},
      {"a local time without its zone",
       "<gpx><trk><trkseg><trkpt lat=\"1\" lon=\"1\">\n<time>2024-05-01T10:00:00</time></trkpt></trkseg></trk></gpx>",
       malformed(2, "2024-05-01T10:00:00")},
      {"an empty time", "<gpx>\n\n<wpt lat=\"1\" lon=\"1\"><time></time></wpt></gpx>", malformed(3, "")},
      {"a day that does not exist", "<gpx><wpt lat=\"1\" lon=\"1\"><time>2023-02-29T10:00:00Z</time></wpt></gpx>",
       malformed(1, "2023-02-29T10:00:00Z")},
      {"a time going back, by an offset",
       "<gpx><trk><trkseg>\n<trkpt lat=\"1\" lon=\"1\"><time>2024-05-01T10:00:00Z</time></trkpt>\n"
       "<trkpt lat=\"1\" lon=\"2\"><time>2024-05-01T10:00:10Z</time></trkpt>\n<trkpt lat=\"1\" lon=\"3\">\n"
       "<time>2024-05-01T12:00:05+02:00</time></trkpt></trkseg></trk></gpx>",
       "línea 5: la hora \"2024-05-01T12:00:05+02:00\" es anterior a la del punto de antes; los puntos tienen que "
       "ir en orden de hora: corrige el archivo o quita -gpx-times"},
  };
  for (const auto& c : cases) {
    auto got = parseTimedGPX(c.doc);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
    // Without times asked for, the same points are a route.
    EXPECT_TRUE(parseGPX(c.doc)) << c.name;
  }
}

}  // namespace
}  // namespace morvane
