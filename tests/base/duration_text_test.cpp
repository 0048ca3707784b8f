#include "base/duration_text.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, ReadsLikeTheMessagesAlwaysShowedIt) {
  const std::pair<std::chrono::milliseconds, const char*> cases[] = {
      {10s, "10s"}, {0ms, "0s"}, {150ms, "150ms"}, {1500ms, "1.5s"}, {4005ms, "4.005s"},
      {120s, "2m0s"}, {3723s, "1h2m3s"}, {-40ms, "-40ms"},
  };
  for (const auto& [d, text] : cases) EXPECT_EQ(durationText(d), text) << d.count();
}

}  // namespace
}  // namespace morvane
