#include "http/connection_table.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "base/fd.hpp"
#include "base/socket.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;
using Outcome = ConnectionTable::Outcome;

// A connected pair: the table holds one end, the test watches the other for the shutdown.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    server.reset(fds[0]);
    peer.reset(fds[1]);
  }
  bool shutDown() {
    char c;
    auto n = readSome(peer.get(), &c, 1, std::chrono::steady_clock::now() + 1s);
    return !n && isError(n.error(), kErrEOF);
  }
  Fd server, peer;
};

TEST(ConnectionTable, OverTheCapTheLongestWaitingGivesWayAndBusyOnesNeverDo) {
  ConnectionTable table(3);
  std::vector<Pair> conns(3);
  std::vector<ConnectionTable::Ticket> tickets;
  for (auto& c : conns) {
    auto a = table.admit(c.server.get());
    ASSERT_EQ(a.outcome, Outcome::Admitted);
    tickets.push_back(*a.ticket);
  }
  // 0 is busy with a request; 1 has waited longer than 2.
  ASSERT_TRUE(table.startWork(tickets[0]));

  Pair fourth;
  EXPECT_EQ(table.admit(fourth.server.get()).outcome, Outcome::AdmittedInPlaceOfWaiting);
  EXPECT_TRUE(conns[1].shutDown());
  EXPECT_FALSE(table.startWork(tickets[1])) << "an evicted connection must not start a request";
  // Its thread, removing it, is given the newcomer to serve.
  auto next = table.remove(tickets[1]);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fd, fourth.server.get());
  ASSERT_TRUE(table.startWork(next->ticket));

  Pair fifth;
  EXPECT_EQ(table.admit(fifth.server.get()).outcome, Outcome::AdmittedInPlaceOfWaiting);
  EXPECT_TRUE(conns[2].shutDown());
  ASSERT_TRUE(table.startWork(table.remove(tickets[2])->ticket));

  // Every connection busy: a newcomer is refused.
  Pair late;
  EXPECT_EQ(table.admit(late.server.get()).outcome, Outcome::Refused);
  // A request that ends makes its connection the next to give way.
  table.awaitPeer(tickets[0]);
  EXPECT_EQ(table.admit(late.server.get()).outcome, Outcome::AdmittedInPlaceOfWaiting);
  EXPECT_TRUE(conns[0].shutDown());
  EXPECT_FALSE(table.remove(next->ticket)) << "a connection that was not replaced has no successor";
}

TEST(ConnectionTable, AConnectionWaitingForItsBodyGivesWayAndIsNotServedOnceReplaced) {
  ConnectionTable table(2);
  Pair slow, busy;
  const auto slowTicket = *table.admit(slow.server.get()).ticket;
  const auto busyTicket = *table.admit(busy.server.get()).ticket;
  ASSERT_TRUE(table.startWork(slowTicket));
  ASSERT_TRUE(table.startWork(busyTicket));
  table.awaitPeer(slowTicket);  // its header is in, its body is not

  Pair newcomer;
  EXPECT_EQ(table.admit(newcomer.server.get()).outcome, Outcome::AdmittedInPlaceOfWaiting);
  EXPECT_TRUE(slow.shutDown());
  EXPECT_FALSE(table.startWork(slowTicket)) << "a body that completes after the eviction is not served";
  auto next = table.remove(slowTicket);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->fd, newcomer.server.get());
}

}  // namespace
}  // namespace morvane::http
