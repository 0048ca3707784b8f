#include "http/connection_table.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "base/fd.hpp"
#include "base/socket.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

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
  std::vector<Pair> conns(6);
  std::vector<ConnectionTable::Ticket> tickets;
  for (int i = 0; i < 3; ++i) {
    auto a = table.admit(conns[i].server.get());
    ASSERT_EQ(a.outcome, ConnectionTable::Outcome::Admitted);
    tickets.push_back(*a.ticket);
  }
  // 0 is busy with a request; 1 has waited longer than 2.
  ASSERT_TRUE(table.beginRequest(tickets[0]));

  auto fourth = table.admit(conns[3].server.get());
  EXPECT_EQ(fourth.outcome, ConnectionTable::Outcome::AdmittedInPlaceOfIdle);
  EXPECT_TRUE(conns[1].shutDown());
  EXPECT_FALSE(table.beginRequest(tickets[1])) << "an evicted connection must not start a request";
  EXPECT_EQ(table.size(), 4u) << "the evicted one stays until its thread removes it";

  ASSERT_TRUE(table.beginRequest(*fourth.ticket));
  auto fifth = table.admit(conns[4].server.get());
  EXPECT_EQ(fifth.outcome, ConnectionTable::Outcome::AdmittedInPlaceOfIdle);
  EXPECT_TRUE(conns[2].shutDown());

  // Now 0, 3 busy and 4 waiting: 4 goes; then all are busy and a newcomer is refused.
  ASSERT_TRUE(table.beginRequest(*table.admit(conns[5].server.get()).ticket));
  EXPECT_TRUE(conns[4].shutDown());
  Pair late;
  EXPECT_EQ(table.admit(late.server.get()).outcome, ConnectionTable::Outcome::Refused);

  // A request that ends makes its connection the next to give way.
  table.endRequest(tickets[0]);
  EXPECT_EQ(table.admit(late.server.get()).outcome, ConnectionTable::Outcome::AdmittedInPlaceOfIdle);
  EXPECT_TRUE(conns[0].shutDown());
}

}  // namespace
}  // namespace morvane::http
