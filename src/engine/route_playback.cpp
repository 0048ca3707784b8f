// The engine's side of route playback: at most one playback runs, its steps go to the device as
// transient points, and its progress is published with the State. A playback that has been
// stopped (replaced, cleared, disconnected) sends and publishes nothing more, however late its
// task ends; the last point it sent becomes the saved location, so the phone stays where the
// walk left it. While it walks, the point reached is saved every routeSavePeriod as well: after a
// crash or a power cut the phone goes back to the route, not to where it was before it.

#include <thread>

#include "base/log.hpp"
#include "engine/engine.hpp"
#include "route/legs.hpp"

namespace morvane {

// One playback, shared by the engine (while registered) and its task.
struct Engine::Playback {
  std::stop_source cancel;
  std::promise<void> done;
  std::shared_future<void> ended = done.get_future().share();
  std::optional<latLon> lastSent;  // under the engine's mu
  std::optional<SteadyTime> savedAt;  // on the route clock, under the engine's mu
};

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
  if (auto counted = checkRoutePoints(points); !counted) return counted;
  {
    std::lock_guard lock(mu);
    if (!state.connected) return fail(kErrNoDevice);
  }
  // Two requests at the same moment: the second stops the first one's playback before it
  // registers its own, so exactly one stays running.
  std::lock_guard serial(routeMu);
  auto legs = buildLegs(points);
  // A replaced route leaves `routing` on: the page never sees the walk stop in between. A refused
  // one still stops the route that was playing.
  const bool halted = haltRoute(/*replacing=*/legs.has_value());
  if (!legs) {
    if (halted) emit();
    return fail(legs.error());
  }

  auto playback = std::make_shared<Playback>();
  {
    std::lock_guard lock(mu);
    state.routing = true;
    state.routeProgress = 0;
    route = playback;
    lastPlaybackEnded = playback->ended;
  }
  emit();

  std::thread([this, playback, legs = std::move(*legs), loop, speedKmh]() mutable {
    const std::stop_token stop = playback->cancel.get_token();
    EngineSink sink([this, &playback](double lat, double lon) { return routeStep(*playback, lat, lon); },
                    [this, stop](double fraction) {
                      std::lock_guard lock(mu);
                      if (!stop.stop_requested()) state.routeProgress = fraction;
                    });
    runRoute(stop, std::move(legs.legs), loop, legs.totalM, speedKmh, sink, *links_.routeClock, links_.timing.route);
    // Ended by itself (walked to the end, or a step failed): still registered, so it
    // unregisters and leaves its last point as the saved one.
    bool ended = false;
    {
      std::lock_guard lock(mu);
      if (route == playback) {
        ended = true;
        route.reset();
        state.routing = false;
        if (playback->lastSent) desired_ = playback->lastSent;
      }
    }
    if (ended) {
      saveDesired();
      emit();
    }
    playback->done.set_value();
  }).detach();
  return {};
}

Status Engine::routeStep(Playback& playback, double lat, double lon) {
  // The stop is checked on the call's own task right before the write, also in the retry after a
  // rebuild: a step that outlived its playback never reaches the device.
  if (auto sent = sendPoint(lat, lon, playback.cancel.get_token()); !sent) return sent;
  const SteadyTime now = links_.routeClock->now();
  bool save = false;
  {
    std::lock_guard lock(mu);
    // It reached the device: the stop that raced it keeps it as the last point.
    playback.lastSent = latLon{lat, lon};
    // Checked under mu, where stops are requested: a stopped playback writes over nothing that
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
  if (haltRoute(false)) emit();
}

bool Engine::haltRoute(bool replacing) {
  std::shared_ptr<Playback> playback;
  {
    std::lock_guard lock(mu);
    playback = std::exchange(route, nullptr);
    if (!playback) return false;
    // Under mu, so that no step of this playback publishes once we go on.
    playback->cancel.request_stop();
    if (!replacing) state.routing = false;
  }
  if (playback->ended.wait_for(links_.timing.routeStopWait) == std::future_status::timeout)
    log::warn("la ruta no termino a tiempo");
  bool kept = false;
  {
    std::lock_guard lock(mu);
    if (playback->lastSent) {
      desired_ = playback->lastSent;
      kept = true;
    }
  }
  if (kept) saveDesired();
  return true;
}

}  // namespace morvane
