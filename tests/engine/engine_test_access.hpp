#pragma once
// Reaches into the Engine for what later operations (connecting, setting a location) will
// change, so its publishing and saving can be tested on their own.

#include "engine/engine.hpp"

namespace morvane {

class EngineTestAccess {
 public:
  static void setState(Engine& e, State s) {
    std::lock_guard lock(e.mu);
    e.state = std::move(s);
  }
  static void setDesired(Engine& e, std::optional<latLon> d) {
    {
      std::lock_guard lock(e.mu);
      e.desired_ = d;
    }
    e.saveDesired();
  }
  // Waits for the task of the last route started to end, up to `limit`.
  static bool waitPlaybackEnded(Engine& e, Millis limit) {
    std::shared_future<void> ended;
    {
      std::lock_guard lock(e.mu);
      ended = e.lastPlaybackEnded;
    }
    return ended.valid() && ended.wait_for(limit) == std::future_status::ready;
  }
};

}  // namespace morvane
