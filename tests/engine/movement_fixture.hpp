#pragma once
// An engine connected to the simulated hub whose movements send exact positions (no jitter), on
// the real route clock unless a test sets a SteppingClock.

#include <optional>

#include "engine_fixture.hpp"
#include "route/geo.hpp"
#include "stepping_clock.hpp"

namespace morvane::enginetest {

class MovementFixture : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    timing.route.jitterM = 0;
  }
  Engine& connected() {
    Engine& e = start();
    EXPECT_TRUE(e.Connect(false));
    return e;
  }
  // A fresh clock for the engine started next, holding playback at its first wait unless told
  // otherwise; it outlives that engine, whose stop wakes the waits on it.
  SteppingClock& steppingClock(bool held = true) {
    stepping.emplace();
    routeClock = &*stepping;
    if (held) stepping->release(0);
    return *stepping;
  }
  // Metres between two points the device received.
  static double apartM(const devsim::LocationRecord& a, const devsim::LocationRecord& b) {
    return haversineM(a.latitude, a.longitude, b.latitude, b.longitude);
  }

  std::optional<SteppingClock> stepping;
};

}  // namespace morvane::enginetest
