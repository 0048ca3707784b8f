#pragma once
// What the engine's movement files share: one registered movement (a route or a walk) and the
// motion a route plan becomes.

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "engine/engine.hpp"
#include "route/pause_gate.hpp"
#include "route/walk.hpp"

namespace morvane {

// A speed that is no number, which the API and the command line cannot send.
inline constexpr std::string_view kSpeedNotANumberText = "la velocidad tiene que ser un número de km/h";

// One movement, shared by the engine (while registered) and its task.
struct Engine::Playback {
  std::stop_source cancel;
  std::promise<void> done;
  std::shared_future<void> ended = done.get_future().share();
  std::optional<latLon> lastSent;     // under the engine's mu
  std::optional<SteadyTime> savedAt;  // on the route clock, under the engine's mu
  PauseGate gate;
  std::shared_ptr<WalkCourse> walk;  // a walk's course; null for a route
};

// The motion that plays a plan accepted by checkRoutePlan; fails when its points are too close
// together to walk. `seed` feeds the speed variation.
Result<std::unique_ptr<Motion>> routeMotion(const RoutePlan& plan, uint64_t seed);

}  // namespace morvane
