// Walks: the phone moves from where it is along a heading until told to stop, turning and
// changing pace in place when asked. A walk is a movement like a route, and replaces one.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "engine/movement.hpp"

namespace morvane {

const Error& kErrNoStart = Error::lasting("elige antes un punto en el mapa: el paseo empieza en él");
const Error& kErrWalkTooFast = Error::lasting(fmt::format("la velocidad no puede pasar de {} km/h", kFastestWalkKmh));

Status Engine::Walk(double headingDeg, double speedKmh) {
  if (!std::isfinite(headingDeg)) return fail("el rumbo tiene que ser un número de grados (0 = norte, 90 = este)");
  if (std::isnan(speedKmh)) return fail(std::string(kSpeedNotANumberText));
  if (speedKmh > kFastestWalkKmh) return fail(kErrWalkTooFast);
  const double heading = normalHeading(headingDeg);
  const double kmh = std::max(speedKmh, kSlowestSpeedKmh);

  std::lock_guard serial(routeMu);
  bool steered = false;
  {
    std::lock_guard lock(mu);
    if (!state.connected) return fail(kErrNoDevice);
    if (route && route->walk) {
      // No restart: the next step takes the new course.
      route->walk->steer(heading, kmh);
      state.heading = heading;
      steered = true;
    } else if (!state.location && !desired_ && !(route && route->lastSent)) {
      return fail(kErrNoStart);
    }
  }
  if (steered) {
    emit();
    return {};
  }
  // A route gives way where it has got to.
  const Halted halted = haltMovement(Movement::any, /*replacing=*/true);
  std::optional<latLon> start = halted.last;
  {
    std::lock_guard lock(mu);
    if (!start && state.location) start = latLon{(*state.location)[0], (*state.location)[1]};
    if (!start) start = desired_;
    if (!start) clearMovementLocked();  // a clear came in between
  }
  if (!start) {
    emit();
    return fail(kErrNoStart);
  }
  auto playback = std::make_shared<Playback>();
  playback->walk = std::make_shared<WalkCourse>(heading, kmh);
  startMovement(playback, std::make_unique<HeadingWalker>(start->lat, start->lon, playback->walk), [heading](State& s) {
    s.walking = true;
    s.heading = heading;
  });
  return {};
}

void Engine::StopWalk() {
  if (haltMovement(Movement::walk, false).any) emit();
}

}  // namespace morvane
