// The API's movement requests against an engine connected to the simulated iPhone: what each
// answers, and that a refused one changes nothing.

#include <gtest/gtest.h>

#include "api_fixture.hpp"

namespace morvane::http {
namespace {

TEST_F(ApiOnDevsim, RefusedMovementRequestsChangeNothing) {
  const struct {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/route/pause", "", 405, "se esperaba POST"},
      {"GET", "/api/route/resume", "", 405, "se esperaba POST"},
      {"GET", "/api/walk", "", 405, "se esperaba POST"},
      {"GET", "/api/walk/stop", "", 405, "se esperaba POST"},
      {"POST", "/api/route/pause", "", 409, "no hay ninguna ruta en marcha"},
      {"POST", "/api/route/resume", "", 409, "no hay ninguna ruta en marcha"},
      {"POST", "/api/walk", R"({"speed_kmh":5})", 400, "falta heading: el rumbo en grados (0 = norte, 90 = este)"},
      {"POST", "/api/walk", R"({"heading":null})", 400, "falta heading: el rumbo en grados (0 = norte, 90 = este)"},
      {"POST", "/api/walk", R"({"heading":90,"speed_kmh":500.5})", 400, "la velocidad no puede pasar de 500 km/h"},
      {"POST", "/api/walk", R"({"heading":"norte"})", 400, R"(el campo "heading" debe ser un número)"},
      {"POST", "/api/walk", R"({"heading":90,"speed_kmh":500})", 409,
       "elige antes un punto en el mapa: el paseo empieza en él"},
      {"POST", "/api/route", kTwoPoints + R"(,"loop":true,"circuit":true})", 400,
       "elige ida y vuelta o bucle, no los dos"},
      {"POST", "/api/route", kTwoPoints + R"(,"speed_variation":50.5})", 400,
       "speed_variation tiene que estar entre 0 y 50"},
      {"POST", "/api/route", kTwoPoints + R"(,"speed_variation":-1})", 400,
       "speed_variation tiene que estar entre 0 y 50"},
      {"POST", "/api/route", kTwoPoints + R"(,"time_scale":0.09})", 400, "time_scale tiene que estar entre 0.1 y 100"},
      {"POST", "/api/route", kTwoPoints + R"(,"time_scale":100.5})", 400, "time_scale tiene que estar entre 0.1 y 100"},
      {"POST", "/api/route", kTwoPoints + R"(,"times":[0]})", 400, "times necesita un tiempo por punto"},
      {"POST", "/api/route", kTwoPoints + R"(,"times":[]})", 400, "times necesita un tiempo por punto"},
      {"POST", "/api/route", kTwoPoints + R"(,"times":[5,4]})", 400, "los tiempos tienen que ir en orden, sin bajar"},
      {"POST", "/api/route", kTwoPoints + R"(,"times":[3,3]})", 400, "los tiempos no avanzan: la ruta no duraría nada"},
      {"POST", "/api/route", kTwoPoints + R"(,"times":[0,60],"speed_variation":10})", 400,
       "con los tiempos del GPX no se puede variar la velocidad"},
  };
  for (const auto& c : cases) {
    Answer r = call(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r.body;
    EXPECT_EQ(r.json(), Json({{"error", c.error}})) << c.method << " " << c.path << " " << c.body;
  }
  EXPECT_EQ(pointsReceived(), 0u);
  const State s = engine->Snapshot();
  EXPECT_FALSE(s.routing);
  EXPECT_FALSE(s.walking);
  EXPECT_FALSE(s.location);
}

TEST_F(ApiOnDevsim, WalksTurnsAndStops) {
  ASSERT_EQ(call("POST", "/api/location", R"({"lat":40,"lon":-3})").status, 200);
  Answer r = call("POST", "/api/walk", R"({"heading":-90})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["walking"], true);
  EXPECT_EQ(r.json()["heading"], 270);
  EXPECT_EQ(r.json()["routing"], false);
  ASSERT_TRUE(device()->waitForLocations(2, kWaitLimit));  // the walk's first step

  r = call("POST", "/api/walk", R"({"heading":720,"speed_kmh":0})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["heading"], 0);

  for (int i = 0; i < 2; ++i) {  // stopping nothing is fine too
    r = call("POST", "/api/walk/stop");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["walking"], false);
    EXPECT_TRUE(r.json()["heading"].is_null());
  }
}

TEST_F(ApiOnDevsim, PlaysTheNewKindsOfRouteAndPausesThem) {
  for (const std::string& extra : {std::string(R"(,"circuit":true,"speed_variation":50})"),
                                   std::string(R"(,"times":[0,60],"time_scale":100,"loop":true})")}) {
    Answer r = call("POST", "/api/route", kTwoPoints + extra);
    ASSERT_EQ(r.status, 200) << extra << ": " << r.body;
    EXPECT_EQ(r.json()["routing"], true);

    r = call("POST", "/api/route/pause");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["paused"], true);
    EXPECT_EQ(r.json()["routing"], true);
    r = call("POST", "/api/route/resume");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["paused"], false);
  }
  EXPECT_EQ(call("POST", "/api/route/stop").json()["routing"], false);
}

}  // namespace
}  // namespace morvane::http
