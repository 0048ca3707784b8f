#include "engine/rebuild_pacing.hpp"

#include <algorithm>

namespace morvane {

Millis RebuildPacing::lost(SteadyTime at) {
  if (at - openedAt_ >= timing_.proven) nextPause_ = Millis::zero();
  const Millis pause = nextPause_;
  nextPause_ = std::min(pause == Millis::zero() ? timing_.firstPause : 2 * pause, timing_.longestPause);
  return pause;
}

}  // namespace morvane
