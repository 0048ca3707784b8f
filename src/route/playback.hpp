#pragma once
// The route playback task: walks legs at a given speed, one step per tick, sending each position
// through a sink. The engine owns starting, stopping and the state around it.

#include <chrono>
#include <stop_token>
#include <vector>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "base/timing.hpp"
#include "route/legs.hpp"

namespace morvane {

// Time as playback sees it; injectable so tests never sleep.
struct RouteClock {
  virtual ~RouteClock() = default;
  virtual SteadyTime now() = 0;
  // Waits `d` or until `stop` is requested; false when stopped.
  virtual bool sleepFor(Millis d, std::stop_token stop) = 0;
};

// steady_clock, and a wait that a stop request ends at once.
RouteClock& realRouteClock();

// What happens to each step.
struct RouteSink {
  virtual ~RouteSink() = default;
  virtual Status send(double lat, double lon) = 0;  // the position of this step
  virtual void progress(double fraction) = 0;       // 0..1 of the current pass, after the send
};

struct RouteTiming {
  Millis tick{1000};     // between the end of one step and the start of the next
  Millis maxStep{2000};  // most time one step may cover, so a slow send cannot make the walk jump
  double jitterM = 1.5;  // displacement of every position, so the walk does not look machine-drawn
};

inline constexpr double kSlowestSpeedKmh = 0.1;

// Walks `legs` (non-empty, as buildLegs makes them; totalM metres in all) at speedKmh, raised to kSlowestSpeedKmh.
// Every leg starts with its start point and ends with its end point, sent one right after the other at a vertex. With
// `loop` the passes alternate forwards and backwards until stopped. Returns when the route ends, `stop` is requested,
// or a send fails (logged as warning "ruta interrumpida").
void runRoute(std::stop_token stop, std::vector<leg> legs, bool loop, double totalM, double speedKmh, RouteSink& sink,
              RouteClock& clock, const RouteTiming& timing = {});

}  // namespace morvane
