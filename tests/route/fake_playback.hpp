#pragma once
// Playback on virtual time: a clock that moves only when playback sleeps (or a send moves it), and
// a sink that records every step.

#include <functional>
#include <stop_token>
#include <vector>

#include "metres_per_degree.hpp"
#include "route/playback.hpp"

namespace morvane {

using namespace std::chrono_literals;

// A tick a second and no jitter: exact positions.
inline const RouteTiming kExact{1000ms, 2000ms, 0, {}};

// Time moves only when playback sleeps, or when a send models its own duration.
struct FakeClock : RouteClock {
  SteadyTime t{};
  SteadyTime now() override { return t; }
  bool sleepFor(Millis d, std::stop_token stop) override {
    if (stop.stop_requested()) return false;
    t += d;
    return true;
  }
};

struct Step {
  double lat, lon;
  SteadyTime at;
};

// Records every step; a route that never ends fails the test instead of hanging it.
struct RecordingSink : RouteSink {
  static constexpr size_t kMaxSends = 100000;

  explicit RecordingSink(FakeClock& c) : clock(c) {}
  Status send(double lat, double lon) override {
    sent.push_back({lat, lon, clock.now()});
    if (sent.size() >= kMaxSends) return fail("la ruta no termina");
    return onSend ? onSend(sent.size() - 1) : Status{};
  }
  void progress(double fraction) override { progressed.push_back(fraction); }

  FakeClock& clock;
  std::vector<Step> sent;
  std::vector<double> progressed;
  std::function<Status(size_t index)> onSend;
};

// Metres from (0, 0) along the equator and along the meridian.
inline double eastM(const Step& s) {
  return s.lon * kMetresPerDegree;
}
inline double northM(const Step& s) {
  return s.lat * kMetresPerDegree;
}
inline double deg(double metres) {
  return metres / kMetresPerDegree;
}

// Plays `motion` to its end (or until `stop`) on the sink's clock, with no pause.
inline void playMotion(Motion& motion, RecordingSink& sink, const RouteTiming& timing, std::stop_token stop = {}) {
  PauseGate gate;
  runMotion(stop, motion, sink, sink.clock, timing, gate);
}

// Plays `motion` up to its send number `last` (from 0), and stops it there.
inline void playThrough(Motion& motion, RecordingSink& sink, size_t last, const RouteTiming& timing = kExact) {
  std::stop_source stop;
  sink.onSend = [&stop, last](size_t i) -> Status {
    if (i == last) stop.request_stop();
    return {};
  };
  playMotion(motion, sink, timing, stop.get_token());
}

}  // namespace morvane
