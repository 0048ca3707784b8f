#include "http/api.hpp"

#include "base/json.hpp"
#include "engine/locsim.hpp"
#include "http/api_bodies.hpp"
#include "route/geo.hpp"

namespace morvane::http {
namespace {

constexpr double kDefaultSpeedKmh = 5;

// A device call that failed: no session is the user's to fix (409), anything else is ours (500).
int deviceFailureStatus(const Error& err) {
  return isError(err, kErrNoDevice) ? 409 : 500;
}

bool inRange(const LocationBody& b) {
  return b.lat && b.lon && validLatLon(*b.lat, *b.lon);
}

}  // namespace

void writeJSON(ResponseWriter& w, int status, std::string_view json) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  w.write(json);
  w.write("\n");
}

void failJSON(ResponseWriter& w, int status, const Error& err) {
  JsonWriter j;
  j.beginObject().key("error").string(err.text()).endObject();
  writeJSON(w, status, *std::move(j).finish());
}

void writeState(ResponseWriter& w, const State& s) {
  auto json = encodeState(s);
  if (!json) return failJSON(w, 500, json.error());
  writeJSON(w, 200, *json);
}

bool onlyPost(ResponseWriter& w, const Request& r) {
  if (r.method() == "POST") return true;
  failJSON(w, 405, Error("se esperaba POST"));
  return false;
}

Handler hStatus(Engine& engine) {
  return [&engine](ResponseWriter& w, Request&) { writeState(w, engine.Snapshot()); };
}

Handler hConnect(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    // The engine has already published the failure; the answer carries its text.
    if (auto st = engine.Connect(true); !st) return failJSON(w, 502, st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hDisconnect(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    engine.Disconnect();
    writeState(w, engine.Snapshot());
  };
}

Handler hLocation(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    const auto& body = r.body();
    if (!body) return failJSON(w, 400, body.error());
    auto req = decodeLocation(*body);
    if (!req) return failJSON(w, 400, req.error());
    if (!inRange(*req)) return failJSON(w, 400, kErrOutOfRange);
    if (auto st = engine.SetLocation(false, *req->lat, *req->lon); !st)
      return failJSON(w, deviceFailureStatus(st.error()), st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hClear(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    // Without a device the real GPS is already what the phone reports: not a failure.
    if (auto st = engine.ClearLocation(); !st && !isError(st.error(), kErrNoDevice))
      return failJSON(w, 500, st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hRoute(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    const auto& body = r.body();
    if (!body) return failJSON(w, 400, body.error());
    auto req = decodeRoute(*body);
    if (!req) return failJSON(w, 400, req.error());
    const double speed = req->speedKmh > 0 ? req->speedKmh : kDefaultSpeedKmh;
    // Refused points are the sender's to fix (400), like a missing device is the user's (409).
    if (auto st = engine.PlayRoute(req->points, req->loop, speed); !st)
      return failJSON(w, isError(st.error(), kErrNoDevice) ? 409 : 400, st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hRouteStop(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    engine.StopRoute();
    writeState(w, engine.Snapshot());
  };
}

}  // namespace morvane::http
