#include "route/playback.hpp"

#include <algorithm>

#include "base/log.hpp"
#include "route/geo.hpp"

namespace morvane {
namespace {

class SteadyRouteClock final : public RouteClock {
 public:
  SteadyTime now() override { return std::chrono::steady_clock::now(); }

  bool sleepFor(Millis d, std::stop_token stop) override { return ::morvane::sleepFor(std::move(stop), d); }
};

using Seconds = std::chrono::duration<double>;

}  // namespace

RouteClock& realRouteClock() {
  static SteadyRouteClock clock;
  return clock;
}

void runMotion(std::stop_token stop, Motion& motion, RouteSink& sink, RouteClock& clock, const RouteTiming& timing,
               PauseGate& gate) {
  SteadyTime last = clock.now();
  for (;;) {
    bool paused = false;
    std::unique_lock step = gate.enter(stop, paused);
    if (!step.owns_lock() || stop.stop_requested()) return;
    // Paused time is no travel: the first step after a pause starts where the pause began.
    if (paused) last = clock.now();
    const SteadyTime t = clock.now();
    const double dt = std::min(Seconds(t - last), Seconds(timing.maxStep)).count();
    last = t;
    const MotionStep at = motion.advance(dt);
    const auto [lat, lon] = jitter(at.lat, at.lon, timing.jitterM);
    if (auto sent = sink.send(lat, lon); !sent) {
      log::warn("ruta interrumpida", {{"err", sent.error()}});
      return;
    }
    sink.progress(at.progress);
    step.unlock();
    switch (at.next) {
      case MotionStep::Next::end: return;
      // A vertex hands over at once; the rest of this tick is not carried into the next leg.
      case MotionStep::Next::atOnce: last = clock.now(); break;
      case MotionStep::Next::tick:
        if (!clock.sleepFor(timing.tick, stop)) return;
        break;
    }
  }
}

}  // namespace morvane
