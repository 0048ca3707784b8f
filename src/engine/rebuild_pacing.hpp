#pragma once
// How soon a lost session is rebuilt. The first loss is rebuilt at once. A device that accepts a
// session and then drops it straight away would otherwise be reconnected in a tight loop, each
// time a whole tunnel and service set-up on a real iPhone: while sessions keep dying young, each
// rebuild waits twice as long as the one before, from `firstPause` up to `longestPause`. Only a
// session that lived `proven` starts the count again; a call that succeeded proves nothing, since
// such a device may answer once before it closes the stream.

#include "base/socket.hpp"
#include "base/timing.hpp"

namespace morvane {

class RebuildPacing {
 public:
  struct Timing {
    Millis firstPause{1000};
    Millis longestPause{10000};
    Millis proven{30000};
  };

  explicit RebuildPacing(Timing timing) : timing_(timing) {}

  // A session was opened at `at`.
  void opened(SteadyTime at) { openedAt_ = at; }
  // The session opened last was lost at `at`: how long its rebuild waits (zero: at once).
  Millis lost(SteadyTime at);

 private:
  Timing timing_;
  SteadyTime openedAt_{};
  Millis nextPause_{0};
};

}  // namespace morvane
