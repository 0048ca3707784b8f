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
