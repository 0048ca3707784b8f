// The JSON API against an engine connected to the simulated iPhone: what each route answers, what
// reaches the device, and that refused requests change nothing.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "api_fixture.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

TEST_F(ApiOnDevsim, RefusedRequestsChangeNothing) {
  const struct {
    const char* method;
    const char* path;
    std::string body;
    int status;
    std::string error;  // the error text; empty for a 404 (plain text)
  } cases[] = {
      {"GET", "/api/connect", "", 405, "se esperaba POST"},
      {"GET", "/api/disconnect", "", 405, "se esperaba POST"},
      {"PUT", "/api/location", R"({"lat":1,"lon":2})", 405, "se esperaba POST"},
      {"post", "/api/location", R"({"lat":1,"lon":2})", 405, "se esperaba POST"},
      {"GET", "/api/clear", "", 405, "se esperaba POST"},
      {"GET", "/api/route", "", 405, "se esperaba POST"},
      {"DELETE", "/api/route/stop", "", 405, "se esperaba POST"},
      {"GET", "/api/quit", "", 405, "se esperaba POST"},
      {"GET", "/api/open", "", 405, "se esperaba POST"},
      {"POST", "/api/location", R"({"lat":90.0001,"lon":0})", 400, "lat/lon fuera de rango"},
      {"POST", "/api/location", R"({"lat":0,"lon":-180.5})", 400, "lat/lon fuera de rango"},
      {"POST", "/api/location", R"({"lat":1})", 400, "lat/lon fuera de rango"},
      {"POST", "/api/location", R"({"lat":1,"lon":null})", 400, "lat/lon fuera de rango"},
      {"POST", "/api/route", R"({"points":[[40.4168,-3.7038]]})", 400, "una ruta necesita al menos 2 puntos"},
      {"POST", "/api/route", R"({"points":[[40,-3],[40,-3]]})", 400, "los puntos estan demasiado juntos"},
      {"POST", "/api/open", R"({"url":"http://example.com"})", 400, "enlace no permitido"},
      {"POST", "/api/open", R"({"url":"HTTPS://example.com"})", 400, "enlace no permitido"},
      {"POST", "/api/open", R"({"url":"file:///etc/passwd"})", 400, "enlace no permitido"},
      {"POST", "/api/open", "no es json", 400, "enlace no permitido"},
      {"GET", "/api/status/", "", 404, ""},
      {"POST", "/api/nada", "", 404, ""},
  };
  for (const auto& c : cases) {
    auto r = request(c.method, "127.0.0.1:" + std::to_string(server->port()), c.path, c.body, 5s);
    ASSERT_TRUE(r) << c.method << " " << c.path;
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r->body;
    if (c.error.empty()) {
      EXPECT_EQ(r->body, "404 page not found\n");
    } else {
      EXPECT_EQ(r->contentType, "application/json; charset=utf-8");
      EXPECT_EQ(r->body, Json({{"error", c.error}}).dump() + "\n") << c.method << " " << c.path << " " << c.body;
    }
  }
  EXPECT_EQ(pointsReceived(), 0u);
  EXPECT_EQ(device()->stops(), 0u);
  const State s = engine->Snapshot();
  EXPECT_TRUE(s.connected);
  EXPECT_FALSE(s.routing);
  EXPECT_FALSE(s.location);
}

// Every way a body can fail to decode, with the sentence its sender reads.
TEST_F(ApiOnDevsim, UndecodableBodiesSayWhatToSendInstead) {
  const std::string tooDeep = R"({"lat":1,"lon":2,"x":)" + std::string(32, '[') + std::string(32, ']') + "}";
  const std::string deepest = R"({"lat":1,"lon":2,"x":)" + std::string(31, '[') + std::string(31, ']') + "}";
  // Some 100,000 members: read with a search per member, they took 30 s.
  std::string manyMembers = "{";
  for (int i = 0; manyMembers.size() < kMaxBodyBytes - 64; ++i) manyMembers += fmt::format(R"("k{}":0,)", i);
  manyMembers += R"("lat":"40","lon":2})";
  const struct {
    const char* path;
    std::string body;
    std::string error;
  } cases[] = {
      {"/api/location", "", "el cuerpo está vacío; envía un objeto JSON entre llaves"},
      {"/api/location", " \r\n\t", "el cuerpo está vacío; envía un objeto JSON entre llaves"},
      {"/api/location", R"({"lat":1,)",
       "el JSON termina antes de tiempo; ciérralo con las comillas, corchetes o llaves que falten"},
      {"/api/location", R"({"lat":1 "lon":2})",
       "el JSON no es válido en la posición 14; revisa las comillas, comas y llaves de ese punto"},
      {"/api/location", "lat=1&lon=2",
       "el JSON no es válido en la posición 1; revisa las comillas, comas y llaves de ese punto"},
      {"/api/location", "[40,-3]", "el cuerpo debe ser un objeto JSON entre llaves con los campos de la petición"},
      {"/api/location", R"("40,-3")", "el cuerpo debe ser un objeto JSON entre llaves con los campos de la petición"},
      {"/api/location", R"({"lat":1e400,"lon":0})",
       "el número de la posición 12 es demasiado grande; envía uno más pequeño"},
      {"/api/location", R"({"lat":"40","lon":2})", R"(el campo "lat" debe ser un número)"},
      {"/api/location", manyMembers, R"(el campo "lat" debe ser un número)"},
      {"/api/location", tooDeep,
       "el JSON anida más de 32 niveles de corchetes o llaves; envía un objeto JSON más sencillo"},
      {"/api/location", std::string(1 << 20, '['),
       "el JSON anida más de 32 niveles de corchetes o llaves; envía un objeto JSON más sencillo"},
      {"/api/location", std::string(kMaxBodyBytes + 1, ' '), "http: request body too large"},
      {"/api/route", R"({"points":{"0":[40,-3]}})",
       R"(el campo "points" debe ser una lista de puntos [latitud, longitud])"},
      {"/api/route", R"({"points":[[40,-3],"41,-3"]})",
       "points[1] debe ser un punto [latitud, longitud] con dos números"},
      {"/api/route", R"({"points":[["40",-3],[41,-3]]})",
       "points[0] debe ser un punto [latitud, longitud] con dos números"},
      {"/api/route", kTwoPoints + R"(,"speed_kmh":"5"})", R"(el campo "speed_kmh" debe ser un número)"},
      {"/api/route", kTwoPoints + R"(,"loop":1})", R"(el campo "loop" debe ser true o false)"},
      {"/api/autostart", R"({"enabled":"sí"})", R"(el campo "enabled" debe ser true o false)"},
  };
  for (const auto& c : cases) {
    Answer r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.json(), Json({{"error", c.error}})) << c.path << " " << c.body.substr(0, 80);
  }
  EXPECT_EQ(call("POST", "/api/location", deepest).status, 200) << "32 levels are read";
  EXPECT_EQ(pointsReceived(), 1u);
}

TEST_F(ApiOnDevsim, SetsTheLocationAndGivesTheRealGPSBack) {
  // Zero is a coordinate, not a missing one; keys match in any case; unknown keys are ignored.
  Answer r = call("POST", "/api/location", R"({"LAT":0,"Lon":0,"alt":12})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["location"], Json::array({0, 0}));

  r = call("POST", "/api/location", R"({"lat":90,"lon":-180} trailing text is not read)");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["location"], Json::array({90, -180}));
  EXPECT_EQ(r.json()["connected"], true);
  ASSERT_TRUE(device()->waitForLocations(2, kWaitLimit));
  EXPECT_EQ(device()->locations()[1].latitude, 90);
  EXPECT_EQ(device()->locations()[1].longitude, -180);
  ASSERT_TRUE(engine->desired());

  for (const char* method : {"GET", "POST"}) {
    r = call(method, "/api/status");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["location"], Json::array({90, -180})) << method;
  }

  r = call("POST", "/api/clear");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_TRUE(r.json()["location"].is_null());
  EXPECT_EQ(device()->stops(), 1u);
  EXPECT_FALSE(engine->desired());
}

TEST_F(ApiOnDevsim, WithoutADeviceOnlyClearSucceeds) {
  sim.updateDevice(kUdid, [](devsim::SimDeviceConfig& c) { c.plugged = false; }).value();
  ASSERT_EQ(call("POST", "/api/disconnect").status, 200);

  const struct {
    const char* path;
    std::string body;
    int status;
  } cases[] = {
      {"/api/location", R"({"lat":40.4168,"lon":-3.7038})", 409},
      {"/api/route", kTwoPoints + "}", 409},
      {"/api/clear", "", 200},
      {"/api/route/stop", "", 200},
  };
  for (const auto& c : cases) {
    Answer r = call("POST", c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.body;
    if (c.status == 409) {
      EXPECT_EQ(r.json(), Json({{"error", "no hay dispositivo conectado"}}));
    } else {
      EXPECT_EQ(r.json()["connected"], false) << c.path;
    }
  }

  Answer r = call("POST", "/api/connect");
  EXPECT_EQ(r.status, 502);
  const std::string why = r.json().value("error", "");
  EXPECT_FALSE(why.empty()) << r.body;
  EXPECT_EQ(engine->Snapshot().error, why) << "the failure is recorded in the State as well";
  EXPECT_EQ(pointsReceived(), 0u);
}

TEST_F(ApiOnDevsim, ConnectRebuildsTheSession) {
  Answer r = call("POST", "/api/connect");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["connected"], true);
  EXPECT_EQ(r.json()["device"]["name"], "iPhone simulado");
  EXPECT_EQ(call("POST", "/api/location", R"({"lat":1,"lon":2})").status, 200);
}

TEST_F(ApiOnDevsim, RouteSpeedDefaultsToFiveKmh) {
  auto walk = [&](const std::string& speed) -> size_t {
    clock.setOpen(false);
    const size_t before = pointsReceived();
    auto states = engine->Subscribe();
    Answer r = call("POST", "/api/route", kTwoPoints + speed + "}");
    EXPECT_EQ(r.status, 200) << speed << ": " << r.body;
    EXPECT_EQ(r.json()["routing"], true);
    EXPECT_EQ(r.json()["route_progress"], 0);
    clock.setOpen(true);
    EXPECT_TRUE(waitState(*states, [](const State& s) { return !s.routing; })) << speed;
    engine->Unsubscribe(states);
    return pointsReceived() - before;
  };
  const size_t atFive = walk(R"(,"speed_kmh":5)");
  ASSERT_GT(atFive, 2u);
  for (const char* speed : {"", R"(,"speed_kmh":0)", R"(,"speed_kmh":-3)", R"(,"speed_kmh":null)"}) {
    EXPECT_EQ(walk(speed), atFive) << speed;
  }
  EXPECT_LT(walk(R"(,"speed_kmh":20)"), atFive) << "the count follows the speed";
}

TEST_F(ApiOnDevsim, RouteStopEndsThePlayback) {
  Answer r = call("POST", "/api/route", kTwoPoints + R"(,"loop":true})");
  ASSERT_EQ(r.status, 200) << r.body;
  r = call("POST", "/api/route/stop");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["routing"], false);
}

TEST_F(ApiOnDevsim, CrossSiteAttemptsChangeNothing) {
  const std::string body = R"({"lat":40.4168,"lon":-3.7038})";
  const struct {
    std::string host, origin, type, answer;
  } cases[] = {
      {"127.0.0.1:8765", "http://evil.example", "text/plain", "origen no permitido"},
      {"127.0.0.1:8765", "http://evil.example", "application/x-www-form-urlencoded", "origen no permitido"},
      {"127.0.0.1:8765", "null", "multipart/form-data; boundary=x", "origen no permitido"},
      {"evil.example:8765", "", "text/plain", "host no permitido"},
      {"evil.example:8765", "http://evil.example:8765", "application/json", "host no permitido"},
  };
  for (const auto& c : cases) {
    RawClient cl(server->port());
    std::string req = "POST /api/location HTTP/1.1\r\nHost: " + c.host + "\r\nContent-Type: " + c.type +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
    if (!c.origin.empty()) req += "Origin: " + c.origin + "\r\n";
    cl.send(req + "\r\n" + body);
    ASSERT_TRUE(cl.readToEOF()) << c.host;
    EXPECT_TRUE(cl.received().starts_with("HTTP/1.1 403")) << cl.received();
    EXPECT_TRUE(cl.received().ends_with("\r\n\r\n" + c.answer + "\n")) << cl.received();
  }
  EXPECT_EQ(pointsReceived(), 0u);
  EXPECT_FALSE(engine->Snapshot().location);
}

}  // namespace
}  // namespace morvane::http
