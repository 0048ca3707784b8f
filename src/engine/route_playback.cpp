// The engine's side of movements (route playback and walks): at most one runs, its steps go to
// the device as transient points, and its progress is published with the State. A movement that
// has been stopped (replaced, cleared, disconnected) sends and publishes nothing more, however
// late its task ends; the last point it sent becomes the saved location, so the phone stays where
// the movement left it. While it moves, the point reached is saved every routeSavePeriod as well:
// after a crash or a power cut the phone goes back to it, not to where it was before it.

#include <random>
#include <thread>

#include "base/log.hpp"
#include "engine/movement.hpp"

namespace morvane {
namespace {

class EngineSink final : public RouteSink {
 public:
  EngineSink(std::function<Status(double, double)> send, std::function<void(double)> progress)
      : send_(std::move(send)), progress_(std::move(progress)) {}
  Status send(double lat, double lon) override { return send_(lat, lon); }
  void progress(double fraction) override { progress_(fraction); }

 private:
  std::function<Status(double, double)> send_;
  std::function<void(double)> progress_;
};

}  // namespace

Status Engine::PlayRoute(const std::vector<RoutePoint>& points, bool loop, double speedKmh) {
  return PlayRoute(RoutePlan{.points = points,
                             .speedKmh = speedKmh,
                             .repeat = loop ? RouteRepeat::backAndForth : RouteRepeat::once,
                             .variation = 0,
                             .times = {},
                             .timeScale = 1});
}

Status Engine::PlayRoute(const RoutePlan& plan) {
  if (auto checked = checkRoutePlan(plan); !checked) return checked;
  {
    std::lock_guard lock(mu);
    if (!state.connected) return fail(kErrNoDevice);
  }
  // Two requests at the same moment: the second stops the first one's movement before it
  // registers its own, so exactly one stays running.
  std::lock_guard serial(routeMu);
  auto motion = routeMotion(plan, links_.timing.route.seed.value_or(std::random_device{}()));
  // A replaced route leaves `routing` on: the page never sees the walk stop in between. A refused
  // one still stops what was moving.
  const bool halted = haltMovement(Movement::any, /*replacing=*/motion.has_value()).any;
  if (!motion) {
    if (halted) emit();
    return fail(motion.error());
  }
  startMovement(std::make_shared<Playback>(), std::move(*motion), [](State& s) {
    s.routing = true;
    s.routeProgress = 0;
  });
  return {};
}

void Engine::startMovement(std::shared_ptr<Playback> playback, std::unique_ptr<Motion> motion,
                           const std::function<void(State&)>& moving) {
  {
    std::lock_guard lock(mu);
    clearMovementLocked();
    moving(state);
    route = playback;
    lastPlaybackEnded = playback->ended;
  }
  emit();

  std::thread([this, playback, motion = std::move(motion)] {
    const std::stop_token stop = playback->cancel.get_token();
    const bool walk = playback->walk != nullptr;
    EngineSink sink([this, &playback](double lat, double lon) { return routeStep(*playback, lat, lon); },
                    [this, stop, walk](double fraction) {
                      if (walk) return;
                      std::lock_guard lock(mu);
                      if (!stop.stop_requested()) state.routeProgress = fraction;
                    });
    runMotion(stop, *motion, sink, *links_.routeClock, links_.timing.route, playback->gate);
    // Ended by itself (walked to the end, or a step failed): still registered, so it
    // unregisters and leaves its last point as the saved one.
    bool ended = false;
    {
      std::lock_guard lock(mu);
      if (route == playback) {
        ended = true;
        route.reset();
        clearMovementLocked();
        if (playback->lastSent) desired_ = playback->lastSent;
      }
    }
    if (ended) {
      saveDesired();
      emit();
    }
    playback->done.set_value();
  }).detach();
}

Status Engine::routeStep(Playback& playback, double lat, double lon) {
  // The stop is checked on the call's own task right before the write, also in the retry after a
  // rebuild: a step that outlived its movement never reaches the device.
  if (auto sent = sendPoint(lat, lon, playback.cancel.get_token()); !sent) return sent;
  const SteadyTime now = links_.routeClock->now();
  bool save = false;
  {
    std::lock_guard lock(mu);
    // It reached the device: the stop that raced it keeps it as the last point.
    playback.lastSent = latLon{lat, lon};
    // Checked under mu, where stops are requested: a stopped movement writes over nothing that
    // the stop, or the clear, disconnection or point that caused it, has set since.
    if (playback.cancel.stop_requested()) return {};
    state.location = std::array<double, 2>{lat, lon};
    if (!playback.savedAt || now - *playback.savedAt >= links_.timing.routeSavePeriod) {
      playback.savedAt = now;
      desired_ = playback.lastSent;
      save = true;
    }
  }
  if (save) saveDesired();
  emit();
  return {};
}

void Engine::StopRoute() {
  if (haltMovement(Movement::route, false).any) emit();
}

void Engine::stopMovement() {
  if (haltMovement(Movement::any, false).any) emit();
}

void Engine::clearMovementLocked() {
  state.routing = false;
  state.paused = false;
  state.walking = false;
  state.heading.reset();
}

Engine::Halted Engine::haltMovement(Movement which, bool replacing) {
  std::shared_ptr<Playback> playback;
  {
    std::lock_guard lock(mu);
    if (!route || (which == Movement::route && route->walk) || (which == Movement::walk && !route->walk)) return {};
    playback = std::exchange(route, nullptr);
    // Under mu, so that no step of this movement publishes once we go on. A paused one wakes.
    playback->cancel.request_stop();
    if (!replacing) clearMovementLocked();
  }
  if (playback->ended.wait_for(links_.timing.routeStopWait) == std::future_status::timeout)
    log::warn("la ruta no termino a tiempo");
  Halted halted{.any = true, .last = {}};
  {
    std::lock_guard lock(mu);
    if (playback->lastSent) desired_ = halted.last = playback->lastSent;
  }
  if (halted.last) saveDesired();
  return halted;
}

}  // namespace morvane
