#include "base/timing.hpp"

#include <gtest/gtest.h>

#include <poll.h>
#include <latch>
#include <set>
#include <thread>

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

TEST(RunWithLimit, HungTasksNeverDelayLaterOnesAndIdleWorkersAreReused) {
  // Two tasks hang at once; calls made meanwhile still finish at once, each on a free worker.
  auto release = std::make_shared<std::latch>(1);
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(runWithLimit<int>(10ms, Error("tarde"), [release] {
      release->wait();
      return Result<int>(1);
    }));
  // Sequential calls find the worker that finished the previous one (a call may still overtake
  // it on its way back to idle, so only most of them do).
  std::set<std::thread::id> workers;
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(runWithLimit<int>(5s, Error("tarde"), [&] {
      workers.insert(std::this_thread::get_id());
      return Result<int>(i);
    }));
  EXPECT_LT(workers.size(), 25u);
  release->count_down();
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
