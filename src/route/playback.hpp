#pragma once
// The playback task: moves the phone one step per tick, sending each position through a sink.
// What moves (a route's legs, a timed track, a walk) is a Motion; the task supplies the time,
// the jitter, the pause and the stop. The engine owns starting, stopping and the state around it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

#include "base/error.hpp"
#include "base/socket.hpp"
#include "base/timing.hpp"
#include "route/motion_limits.hpp"
#include "route/pause_gate.hpp"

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
  // Seeds the speed variation's random source, so a run can be repeated; none: a fresh seed.
  std::optional<uint64_t> seed;
};

// How a route goes on after its last point.
enum class RouteRepeat {
  once,
  backAndForth,  // back to the first point, then forwards again, and so on
  circuit,       // a straight leg from the last point to the first, then forwards again
};

// Where one step of a movement has taken it.
struct MotionStep {
  double lat = 0, lon = 0;
  double progress = 0;  // 0..1 of the current pass
  enum class Next {
    tick,    // the next step after a tick
    atOnce,  // a vertex: the next step (the next leg's start) right away, covering no time
    end,     // the movement is over
  } next = Next::tick;
};

// Something that moves: each call covers `seconds` of travel and says where it is.
struct Motion {
  virtual ~Motion() = default;
  virtual MotionStep advance(double seconds) = 0;
};

// Steps `motion` until it ends, `stop` is requested, or a send fails (logged as warning "ruta
// interrumpida"). The first step covers no time; each later one the time since the step before
// it, capped at maxStep. While `gate` is paused no step is taken, and the time paused is no travel.
void runMotion(std::stop_token stop, Motion& motion, RouteSink& sink, RouteClock& clock, const RouteTiming& timing,
               PauseGate& gate);

}  // namespace morvane
