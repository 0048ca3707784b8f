// The engine's side of route playback: at most one playback runs, its steps go through
// SetLocation as transient points, and its progress is published with the State.

#include <thread>

#include "base/log.hpp"
#include "engine/engine.hpp"
#include "route/legs.hpp"

namespace morvane {
namespace {

class EngineSink final : public RouteSink {
 public:
  EngineSink(Engine& engine, std::function<void(double)> progress)
      : engine_(engine), progress_(std::move(progress)) {}
  Status send(double lat, double lon) override { return engine_.SetLocation(true, lat, lon); }
  void progress(double fraction) override { progress_(fraction); }

 private:
  Engine& engine_;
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
  StopRoute();
  auto legs = buildLegs(points);
  if (!legs) return fail(legs.error());

  std::stop_source cancel;
  std::promise<void> done;
  {
    std::lock_guard lock(mu);
    state.routing = true;
    state.routeProgress = 0;
    routeCancel = cancel;
    routeDone = done.get_future().share();
  }
  emit();

  std::thread([this, stop = cancel.get_token(), legs = std::move(*legs), loop, speedKmh,
               done = std::move(done)]() mutable {
    EngineSink sink(*this, [this](double fraction) {
      std::lock_guard lock(mu);
      state.routeProgress = fraction;
    });
    runRoute(stop, std::move(legs.legs), loop, legs.totalM, speedKmh, sink, *links_.routeClock, links_.timing.route);
    {
      std::lock_guard lock(mu);
      state.routing = false;
    }
    emit();
    done.set_value();
  }).detach();
  return {};
}

void Engine::StopRoute() {
  std::optional<std::stop_source> cancel;
  std::shared_future<void> done;
  {
    std::lock_guard lock(mu);
    cancel = std::exchange(routeCancel, std::nullopt);
    done = std::exchange(routeDone, {});
  }
  if (!cancel) return;
  cancel->request_stop();
  if (done.valid() && done.wait_for(links_.timing.routeStopWait) == std::future_status::timeout)
    log::warn("la ruta no termino a tiempo");
}

}  // namespace morvane
