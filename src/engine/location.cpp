// The engine's location operations. Every device call runs through guarded: bounded in time, and
// a broken session is rebuilt once and the call tried again, so a tunnel that died quietly
// between two calls heals without the user's help. Every point is checked before it is sent:
// nothing off the globe reaches the device, the State or desired.json.

#include <fmt/format.h>

#include "base/duration_text.hpp"
#include "base/log.hpp"
#include "engine/engine.hpp"
#include "engine/user_text.hpp"
#include "route/geo.hpp"

namespace morvane {

const Error& kErrOutOfRange = Error::lasting(std::string(kOutOfRangeText));

Status Engine::callWithTimeout(std::shared_ptr<LocationSimulation> service, const DeviceCall& call) {
  const Millis limit = links_.timing.callLimit;
  // The task owns copies of the service and the call: at the limit it is abandoned, not stopped.
  return runWithLimit<void>(limit, Error(fmt::format("timeout de {} en llamada DTX", durationText(limit))).as(kErrCallTimeout),
                            [service = std::move(service), call] { return call(*service); });
}

Status Engine::guarded(const DeviceCall& call) {
  std::shared_ptr<LocationSimulation> service;
  {
    std::lock_guard lock(mu);
    service = svc;
  }
  if (!service) return fail(kErrNoDevice);

  auto done = callWithTimeout(service, call);
  if (done) {
    if (sessionProved(service)) emit();
    return done;
  }

  if (!sessionFailed(service)) {
    log::debug("tunel caido, se reconstruira tras una pausa", {{"err", done.error()}});
    return done;
  }
  log::debug("tunel caido, reconstruyendo", {{"err", done.error()}});
  setRebuilding(true);
  Status retried = connect(false);
  if (retried) {
    {
      std::lock_guard lock(mu);
      service = svc;
    }
    retried = service ? callWithTimeout(service, call) : Status(fail(kErrNoDevice));
  }
  setRebuilding(false);
  if (!retried) log::debug("llamada fallida tras reconstruir", {{"err", retried.error()}});
  return retried;
}

Status Engine::sendPoint(double lat, double lon, std::stop_token until) {
  if (!validLatLon(lat, lon)) return fail(kErrOutOfRange);
  return guarded([until = std::move(until), lat, lon](LocationSimulation& s) -> Status {
    if (until.stop_requested()) return {};
    return s.SimulateLocation(lat, lon);
  });
}

Status Engine::SetLocation(bool route, double lat, double lon) {
  // Refused before the route is stopped: a refusal changes nothing.
  if (!validLatLon(lat, lon)) return fail(kErrOutOfRange);
  if (!route) stopMovement();
  if (auto sent = sendPoint(lat, lon); !sent) return fail(forUser(sent.error()));
  {
    std::lock_guard lock(mu);
    state.location = std::array<double, 2>{lat, lon};
    if (!route) desired_ = latLon{lat, lon};
  }
  if (!route) saveDesired();
  emit();
  return {};
}

Status Engine::ClearLocation() {
  stopMovement();
  {
    std::lock_guard lock(mu);
    desired_.reset();
  }
  saveDesired();
  Status stopped = guarded([](LocationSimulation& s) { return s.StopSimulateLocation(); });
  teardown();
  {
    std::lock_guard lock(mu);
    state.location.reset();
  }
  emit();
  if (!stopped) return fail(forUser(stopped.error()));
  return {};
}

}  // namespace morvane
