#include "base/timing.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <latch>

#include "base/waker.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(RunWithLimit, ResultInTime) {
  auto r = runWithLimit<int>(1s, Error("tarde"), [] { return Result<int>(7); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 7);
  auto e = runWithLimit<int>(1s, Error("tarde"), [] { return Result<int>(fail("roto")); });
  EXPECT_EQ(e.error().text(), "roto");
}

TEST(RunWithLimit, LateResultIsDropped) {
  auto release = std::make_shared<std::latch>(1);
  const Error timeout("se agotó el tiempo");
  auto r = runWithLimit<int>(20ms, timeout, [release] {
    release->wait();
    return Result<int>(1);
  });
  ASSERT_FALSE(r);
  EXPECT_TRUE(isError(r.error(), timeout));
  release->count_down();  // the abandoned task ends by itself
}

TEST(Waker, ReadableUntilCleared) {
  Waker w;
  pollfd p{w.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  w.notify();
  w.notify();
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  w.clear();
  EXPECT_EQ(::poll(&p, 1, 0), 0);
}

}  // namespace
}  // namespace morvane
