// Pausing a route: it holds still where it is, that point becomes the saved one (so the heartbeat
// keeps it on the phone), and it resumes from exactly there.

#include "engine/movement.hpp"

namespace morvane {

const Error& kErrNoRoute = Error::lasting("no hay ninguna ruta en marcha");

Status Engine::PauseRoute() {
  std::lock_guard serial(routeMu);
  std::shared_ptr<Playback> playback;
  {
    std::lock_guard lock(mu);
    if (!route || route->walk) return fail(kErrNoRoute);
    playback = route;
  }
  // Outside mu: a step under way takes it, and the pause waits for that step.
  playback->gate.pause();
  bool save = false;
  {
    std::lock_guard lock(mu);
    if (route != playback) return {};  // it ended meanwhile, and said so itself
    state.paused = true;
    if (playback->lastSent) {
      desired_ = playback->lastSent;
      save = true;
    }
  }
  if (save) saveDesired();
  emit();
  return {};
}

Status Engine::ResumeRoute() {
  std::lock_guard serial(routeMu);
  std::shared_ptr<Playback> playback;
  {
    std::lock_guard lock(mu);
    if (!route || route->walk) return fail(kErrNoRoute);
    playback = route;
    state.paused = false;
  }
  playback->gate.resume();
  emit();
  return {};
}

}  // namespace morvane
