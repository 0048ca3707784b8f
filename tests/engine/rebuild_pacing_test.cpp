#include "engine/rebuild_pacing.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Sessions that die as soon as they are opened: the first is rebuilt at once, then each waits
// twice as long, up to the supervisor's period; a session that lived long enough starts again.
TEST(RebuildPacing, DoublesWhileSessionsDieYoungAndStartsAgainAfterOneLived) {
  RebuildPacing pacing({.firstPause = 1s, .longestPause = 10s, .proven = 30s});
  SteadyTime t{};
  auto openAndLoseAfter = [&](Millis lived) {
    pacing.opened(t);
    t += lived;
    const Millis pause = pacing.lost(t);
    t += pause;
    return pause;
  };
  const Millis young[] = {0s, 1s, 2s, 4s, 8s, 10s, 10s};
  for (size_t i = 0; i < std::size(young); ++i)
    EXPECT_EQ(openAndLoseAfter(100ms), young[i]) << "loss " << i + 1;

  EXPECT_EQ(openAndLoseAfter(29s), 10s) << "not yet proven";
  EXPECT_EQ(openAndLoseAfter(30s), 0s) << "proven: its loss is a first loss";
  EXPECT_EQ(openAndLoseAfter(100ms), 1s);
}

}  // namespace
}  // namespace morvane
