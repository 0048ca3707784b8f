#include <gtest/gtest.h>

#include <vector>

#include "engine/engine.hpp"
#include "engine_test_access.hpp"

namespace morvane {
namespace {

void emitReconnects(Engine& e, int64_t n) {
  State s;
  s.reconnects = n;
  EngineTestAccess::setState(e, s);
  e.emit();
}

TEST(Subscribers, AtMost32AndAPlaceFreesOnUnsubscribe) {
  Engine e("/tmp/unused");
  std::vector<std::shared_ptr<StateQueue>> qs;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) {
    qs.push_back(e.Subscribe());
    ASSERT_NE(qs.back(), nullptr);
  }
  EXPECT_EQ(e.Subscribe(), nullptr);
  e.Unsubscribe(qs[5]);
  EXPECT_TRUE(qs[5]->ended());
  EXPECT_NE(e.Subscribe(), nullptr);
  EXPECT_EQ(e.Subscribe(), nullptr);
}

TEST(Subscribers, NoInitialStateThenEveryEmit) {
  Engine e("/tmp/unused");
  auto q = e.Subscribe();
  EXPECT_FALSE(q->poll());
  emitReconnects(e, 1);
  emitReconnects(e, 2);
  EXPECT_EQ(q->poll()->reconnects, 1);
  EXPECT_EQ(q->poll()->reconnects, 2);
  EXPECT_FALSE(q->poll());
}

TEST(Subscribers, SlowReaderKeepsFirst16OthersGetAll) {
  Engine e("/tmp/unused");
  auto slow = e.Subscribe();
  auto fast = e.Subscribe();
  for (int64_t i = 1; i <= 40; ++i) {
    emitReconnects(e, i);
    ASSERT_EQ(fast->poll()->reconnects, i);
  }
  for (int64_t i = 1; i <= 16; ++i) EXPECT_EQ(slow->poll()->reconnects, i);
  EXPECT_FALSE(slow->poll());
  emitReconnects(e, 41);  // still registered: later states arrive once it reads again
  EXPECT_EQ(slow->poll()->reconnects, 41);
}

TEST(Subscribers, UnsubscribeUnknownOrTwiceDoesNothing) {
  Engine e("/tmp/unused");
  auto q = e.Subscribe();
  auto stranger = std::make_shared<StateQueue>(16);
  e.Unsubscribe(stranger);
  EXPECT_FALSE(stranger->ended());
  e.Unsubscribe(q);
  e.Unsubscribe(q);
  EXPECT_TRUE(q->ended());
  emitReconnects(e, 1);  // a closed queue is never offered a state
  EXPECT_FALSE(q->poll());
}

}  // namespace
}  // namespace morvane
