#include "http/api.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "engine/locsim.hpp"
#include "http/api_bodies.hpp"
#include "route/geo.hpp"
#include "route/timed_walker.hpp"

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

// Speeds of zero or less, or none, mean the usual walking pace.
double speedOrDefault(double kmh) {
  return kmh > 0 ? kmh : kDefaultSpeedKmh;
}

// The route the body asks for, or what the sender has to fix.
Result<RoutePlan> routePlan(RouteBody&& req) {
  if (req.loop && req.circuit) return fail("elige ida y vuelta o bucle, no los dos");
  if (!(req.speedVariation >= 0 && req.speedVariation <= kMaxSpeedVariation * 100))
    return fail(fmt::format("speed_variation tiene que estar entre 0 y {}", kMaxSpeedVariation * 100));
  if (!(req.timeScale >= kMinTimeScale && req.timeScale <= kMaxTimeScale))
    return fail(fmt::format("time_scale tiene que estar entre {} y {}", kMinTimeScale, kMaxTimeScale));
  // An empty list is a list of times too, with a time missing for every point.
  if (req.times) {
    if (auto paced = checkRouteTimes(*req.times, req.points.size()); !paced) return fail(paced.error());
  }
  RoutePlan plan{
      .points = std::move(req.points),
      .speedKmh = speedOrDefault(req.speedKmh),
      .repeat = req.circuit ? RouteRepeat::circuit : (req.loop ? RouteRepeat::backAndForth : RouteRepeat::once),
      .variation = req.speedVariation / 100,
      .times = std::move(req.times).value_or(std::vector<double>{}),
      .timeScale = req.timeScale};
  if (auto checked = checkRoutePlan(plan); !checked) return fail(checked.error());
  return plan;
}

// A movement the engine refused: no device or no starting point is the user's to fix (409),
// anything else the sender's (400).
int movementRefusalStatus(const Error& err) {
  return isError(err, kErrNoDevice) || isError(err, kErrNoStart) || isError(err, kErrNoRoute) ? 409 : 400;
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
    auto plan = routePlan(std::move(*req));
    if (!plan) return failJSON(w, 400, plan.error());
    if (auto st = engine.PlayRoute(*plan); !st) return failJSON(w, movementRefusalStatus(st.error()), st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hRoutePause(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    if (auto st = engine.PauseRoute(); !st) return failJSON(w, movementRefusalStatus(st.error()), st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hRouteResume(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    if (auto st = engine.ResumeRoute(); !st) return failJSON(w, movementRefusalStatus(st.error()), st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hWalk(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    const auto& body = r.body();
    if (!body) return failJSON(w, 400, body.error());
    auto req = decodeWalk(*body);
    if (!req) return failJSON(w, 400, req.error());
    if (!req->heading) return failJSON(w, 400, Error("falta heading: el rumbo en grados (0 = norte, 90 = este)"));
    const double speed = speedOrDefault(req->speedKmh);
    if (speed > kFastestWalkKmh) return failJSON(w, 400, kErrWalkTooFast);
    if (auto st = engine.Walk(normalHeading(*req->heading), speed); !st)
      return failJSON(w, movementRefusalStatus(st.error()), st.error());
    writeState(w, engine.Snapshot());
  };
}

Handler hWalkStop(Engine& engine) {
  return [&engine](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    engine.StopWalk();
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
