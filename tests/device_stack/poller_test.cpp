// The stack loop's readiness seam, both kinds (epoll here, poll() as on the Mac): what each
// reports for a socket that has bytes, room, a hung-up peer, and nothing once it is forgotten.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>

#include "base/fd.hpp"
#include "device/stack/poller.hpp"

namespace morvane::stack {
namespace {

struct Kind {
  const char* name;
  std::function<std::unique_ptr<Poller>()> make;
};

class PollerKinds : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    a = Fd(pair[0]);
    b = Fd(pair[1]);
    poller = GetParam().make();
  }

  // What one wait (not blocking) reports, by tag.
  std::map<void*, unsigned> readyNow() {
    std::map<void*, unsigned> out;
    EXPECT_TRUE(poller->wait(0, [&](void* tag, unsigned r) { out[tag] |= r; }));
    return out;
  }

  Fd a, b;
  std::unique_ptr<Poller> poller;
  int tag = 0;
};

TEST_P(PollerKinds, ReportsWhatItWatchesAndNothingOnceForgotten) {
  poller->watch(a.get(), kReadable, &tag);
  EXPECT_TRUE(readyNow().empty()) << "no bytes yet";
  ASSERT_EQ(::write(b.get(), "x", 1), 1);
  EXPECT_EQ(readyNow()[&tag], static_cast<unsigned>(kReadable));

  poller->watch(a.get(), kReadable | kWritable, &tag);
  EXPECT_EQ(readyNow()[&tag], static_cast<unsigned>(kReadable | kWritable));
  poller->watch(a.get(), 0, &tag);
  EXPECT_TRUE(readyNow().empty()) << "interest 0 keeps it silent";

  poller->watch(a.get(), kReadable, &tag);
  poller->forget(a.get());
  EXPECT_TRUE(readyNow().empty());
}

TEST_P(PollerKinds, AHungUpPeerReadsAsReady) {
  poller->watch(a.get(), kReadable, &tag);
  b.reset();
  EXPECT_TRUE(readyNow()[&tag] & kReadable);
}

INSTANTIATE_TEST_SUITE_P(Both, PollerKinds,
                         ::testing::Values(Kind{"native", [] { return Poller::create(); }},
                                           Kind{"portable", [] { return Poller::createPortable(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace morvane::stack
