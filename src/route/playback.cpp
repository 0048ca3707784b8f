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

// Walks one leg; false when playback has to end (stopped, or the send failed).
bool walkLeg(std::stop_token stop, const leg& l, double coveredM, double totalM, double metresPerSecond,
             RouteSink& sink, RouteClock& clock, const RouteTiming& timing) {
  SteadyTime t0 = clock.now();
  double d = 0;
  for (;;) {
    if (stop.stop_requested()) return false;
    const SteadyTime t = clock.now();
    const double dt = std::min(Seconds(t - t0), Seconds(timing.maxStep)).count();
    d = std::min(d + dt * metresPerSecond, l.meters);
    const double f = d / l.meters;
    const auto [lat, lon] = pointOnLeg(l, f);
    const auto [jLat, jLon] = jitter(lat, lon, timing.jitterM);
    if (auto sent = sink.send(jLat, jLon); !sent) {
      log::warn("ruta interrumpida", {{"err", sent.error()}});
      return false;
    }
    sink.progress(std::min((coveredM + d) / totalM, 1.0));
    // A finished leg hands over at once; the rest of this tick is not carried into the next one.
    if (f >= 1) return true;
    if (!clock.sleepFor(timing.tick, stop)) return false;
    t0 = t;
  }
}

}  // namespace

RouteClock& realRouteClock() {
  static SteadyRouteClock clock;
  return clock;
}

void runRoute(std::stop_token stop, std::vector<leg> legs, bool loop, double totalM, double speedKmh, RouteSink& sink,
              RouteClock& clock, const RouteTiming& timing) {
  const double metresPerSecond = std::max(speedKmh, kSlowestSpeedKmh) / 3.6;
  for (;;) {
    double covered = 0;
    for (const leg& l : legs) {
      if (!walkLeg(stop, l, covered, totalM, metresPerSecond, sink, clock, timing)) return;
      covered += l.meters;
    }
    if (!loop) return;
    reverseLegs(legs);
  }
}

}  // namespace morvane
