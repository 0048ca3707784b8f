// A route's points are read as the body is parsed, without building them as values: every shape
// a point may take must come out as it would from the whole value.

#include <gtest/gtest.h>

#include <string>

#include "http/api_bodies.hpp"

namespace morvane::http {
namespace {

std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(RouteBody, PointsReadAsTheyAreParsed) {
  using P = std::vector<RoutePoint>;
  const struct {
    std::string body;
    P points;
  } cases[] = {
      {R"({"points":[[40.5,-3.25],[41,-4]]})", {{40.5, -3.25}, {41, -4}}},
      // null and short elements are filled with 0, items after the second are not looked at
      {R"({"points":[null,[40],[],[null,3],[1,2,"x",[3,[4]],{"a":[5]}]]})", {{0, 0}, {40, 0}, {0, 0}, {0, 3}, {1, 2}}},
      // names in any case; the last member of the name decides, whatever came before it
      {R"({"Points":[[1,1]],"POINTS":[[2,2],[3,3]]})", {{2, 2}, {3, 3}}},
      {R"({"points":["bad"],"points":[[7,8]]})", {{7, 8}}},
      {R"({"points":[[1,1]],"points":null})", {}},
      {R"({"speed_kmh":4})", {}},
      // only the root object's member is the route
      {R"({"x":{"points":[[9,9]]},"y":[{"points":1}],"points":[[1,2]]})", {{1, 2}}},
      {R"({"points":[[1,2]]} {"points":"not read"})", {{1, 2}}},
      // the list itself is a level: 32 in all are read
      {R"({"points":[[1,2,)" + nested(29) + "]]}", {{1, 2}}},
  };
  for (const auto& c : cases) {
    auto r = decodeRoute(c.body);
    ASSERT_TRUE(r) << c.body << ": " << r.error().text();
    EXPECT_EQ(r->points, c.points) << c.body;
  }
}

TEST(RouteBody, MovementMembers) {
  auto r = decodeRoute(R"({"points":[],"Circuit":true,"speed_variation":12.5,"times":[0,1.5,3],"TIME_SCALE":2})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->circuit);
  EXPECT_EQ(r->speedVariation, 12.5);
  EXPECT_EQ(r->times, (std::vector<double>{0, 1.5, 3}));
  EXPECT_EQ(r->timeScale, 2);
  // Absent and null read as the defaults; an empty list stays a list.
  for (const char* body : {R"({})", R"({"circuit":null,"speed_variation":null,"times":null,"time_scale":null})"}) {
    r = decodeRoute(body);
    ASSERT_TRUE(r) << body;
    EXPECT_FALSE(r->circuit);
    EXPECT_EQ(r->speedVariation, 0);
    EXPECT_FALSE(r->times);
    EXPECT_EQ(r->timeScale, 1);
  }
  r = decodeRoute(R"({"times":[]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->times, std::vector<double>{});

  const std::string timesError =
      R"(el campo "times" debe ser una lista de segundos desde el primer punto, uno por punto)";
  const struct {
    std::string body, error;
  } refused[] = {
      {R"({"circuit":"yes"})", R"(el campo "circuit" debe ser true o false)"},
      {R"({"speed_variation":"10%"})", R"(el campo "speed_variation" debe ser un número)"},
      {R"({"time_scale":[2]})", R"(el campo "time_scale" debe ser un número)"},
      {R"({"times":"0,1"})", timesError},
      {R"({"times":[0,null,2]})", timesError},
      {R"({"times":[0,"1"]})", timesError},
  };
  for (const auto& c : refused) {
    auto bad = decodeRoute(c.body);
    ASSERT_FALSE(bad) << c.body;
    EXPECT_EQ(bad.error().text(), c.error) << c.body;
  }
}

TEST(WalkBody, HeadingAndSpeed) {
  const struct {
    std::string body;
    std::optional<double> heading;
    double speed;
  } cases[] = {
      {R"({"heading":-90,"speed_kmh":4})", -90, 4},
      {R"({"HEADING":0})", 0, 0},
      {R"({"heading":null,"speed_kmh":null})", std::nullopt, 0},
      {R"({})", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    auto w = decodeWalk(c.body);
    ASSERT_TRUE(w) << c.body;
    EXPECT_EQ(w->heading, c.heading) << c.body;
    EXPECT_EQ(w->speedKmh, c.speed) << c.body;
  }
  auto bad = decodeWalk(R"({"heading":"n"})");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), R"(el campo "heading" debe ser un número)");
}

TEST(RouteBody, RefusedShapesNameWhatToSend) {
  const std::string badPoint = " debe ser un punto [latitud, longitud] con dos números";
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"points":[[1,2],{"lat":1,"lon":2},[3,4]]})", "points[1]" + badPoint},
      {R"({"points":[[1,2],[3,4],5]})", "points[2]" + badPoint},
      {R"({"points":[[1,[2]]]})", "points[0]" + badPoint},
      {R"({"points":[[1,2]],"points":"1,2"})", R"(el campo "points" debe ser una lista de puntos [latitud, longitud])"},
      {R"({"points":[[1,2],[3,4]})", "el JSON no es válido en la posición 23; revisa las comillas, comas y llaves de ese punto"},
      // a syntax error after a refused point is what the sender reads first
      {R"({"points":[["x",2]],)", "el JSON termina antes de tiempo; ciérralo con las comillas, corchetes o llaves que falten"},
      {R"({"points":[[1,2,)" + nested(30) + "]]}",
       "el JSON anida más de 32 niveles de corchetes o llaves; envía un objeto JSON más sencillo"},
      {R"({"points":[[1e400,2]]})", "el número de la posición 17 es demasiado grande; envía uno más pequeño"},
      {R"([[1,2],[3,4]])", "el cuerpo debe ser un objeto JSON entre llaves con los campos de la petición"},
  };
  for (const auto& c : cases) {
    auto r = decodeRoute(c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
}

}  // namespace
}  // namespace morvane::http
