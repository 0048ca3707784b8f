#include "http/events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "http/event_fanout.hpp"
#include "test_server.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstEvent =
    "data: {\"connected\":false,\"device\":null,\"location\":null,\"routing\":false,\"route_progress\":0,"
    "\"error\":\"\",\"reconnects\":0,\"recovering\":false,\"paused\":false,\"walking\":false,\"heading\":null}\n\n";

class Events : public ::testing::Test {
 protected:
  std::unique_ptr<RawClient> open() {
    auto c = std::make_unique<RawClient>(srv.port());
    c->send(getRequest(srv.port(), "/events"));
    return c;
  }

  Engine engine{"/tmp/unused"};
  TestServer srv{hEvents(engine, 150ms)};
};

TEST_F(Events, CurrentStateAtOnceThenEveryChange) {
  auto c = open();
  ASSERT_TRUE(c->readUntil(kFirstEvent));
  const std::string& got = c->received();
  EXPECT_NE(got.find("Content-Type: text/event-stream\r\n"), std::string::npos);
  EXPECT_NE(got.find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(got.find("Connection: keep-alive\r\n"), std::string::npos);
  // The whole event in one chunk: it leaves in one write.
  EXPECT_NE(got.find(fmt::format("\r\n{:x}\r\n{}\r\n", std::strlen(kFirstEvent), kFirstEvent)), std::string::npos);
  engine.emit();
  engine.emit();
  ASSERT_TRUE(c->readUntil(": keepalive\n\n"));
  size_t events = 0;
  for (size_t at = 0; (at = got.find("data: ", at)) != std::string::npos; ++at) ++events;
  EXPECT_GE(events, 3u);
}

TEST_F(Events, KeepAliveOnItsPeriodWithoutChanges) {
  auto c = open();
  ASSERT_TRUE(c->readUntil(kFirstEvent));
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(c->readUntil(": keepalive\n\n", 2s));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(c->received().find("data: ", c->received().find(kFirstEvent) + 10), std::string::npos);
}

TEST_F(Events, SteadyEventsDoNotPushTheKeepAliveBack) {
  auto c = open();
  ASSERT_TRUE(c->readUntil(kFirstEvent));
  // A change every 20 ms, well inside the 150 ms period, until the comment comes.
  std::atomic<bool> done{false};
  std::thread changes([&] {
    while (!done) {
      engine.emit();
      std::this_thread::sleep_for(20ms);
    }
  });
  const bool kept = c->readUntil(": keepalive\n\n", 2s);
  done = true;
  changes.join();
  EXPECT_TRUE(kept) << "no keep-alive among " << c->received().size() << " bytes of events";
}

TEST_F(Events, ThirtyThirdStreamRefusedUntilOneCloses) {
  std::vector<std::unique_ptr<RawClient>> streams;
  for (size_t i = 0; i < Engine::kMaxSubscribers; ++i) {
    streams.push_back(open());
    ASSERT_TRUE(streams.back()->readUntil(kFirstEvent)) << i;
  }
  auto extra = open();
  ASSERT_TRUE(extra->readUntil("}\n"));
  EXPECT_EQ(extra->received().substr(0, 12), "HTTP/1.1 503");
  EXPECT_NE(extra->received().find("application/json; charset=utf-8"), std::string::npos);
  EXPECT_NE(extra->received().find("{\"error\":\"demasiadas conexiones de estado abiertas\"}\n"), std::string::npos);

  // A client that goes away gives its place back.
  streams.front()->close();
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline;) {
    auto again = open();
    ASSERT_TRUE(again->readUntil("\r\n\r\n"));
    if (again->received().starts_with("HTTP/1.1 200")) return;
  }
  FAIL() << "no place freed after a stream closed";
}

// A stream client with a small receive buffer that reads only when told to.
class StreamReader {
 public:
  explicit StreamReader(int port) {
    fd_ = std::move(*dialTcp("127.0.0.1", port, std::chrono::steady_clock::now() + 5s, [](int fd) {
      const int small = 4096;
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      return Status{};
    }));
    (void)writeAll(fd_.get(), getRequest(port, "/events"), std::chrono::steady_clock::now() + 5s);
  }
  // Reads until `n` events in all have come; false at the limit.
  bool waitForEvents(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (events_ < n) {
      char buf[4096];
      auto got = readSome(fd_.get(), buf, sizeof buf, deadline);
      if (!got) return false;
      // Counted from the start of each event; none is cut so that its start spans two reads.
      for (std::string_view s(buf, *got); s.find("data: ") != std::string_view::npos;) {
        s.remove_prefix(s.find("data: ") + 1);
        ++events_;
      }
    }
    return true;
  }
  // The server reset the connection: it closed it with data still on its way.
  bool reset() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP));
  }
  size_t receiveBuffer() const {
    int size = 0;
    socklen_t len = sizeof size;
    ::getsockopt(fd_.get(), SOL_SOCKET, SO_RCVBUF, &size, &len);
    return static_cast<size_t>(size);
  }

 private:
  Fd fd_;
  size_t events_ = 0;
};

TEST_F(Events, StalledReaderIsClosedWithinItsBoundAndDelaysNoOne) {
  StreamReader reader(srv.port()), stalled(srv.port());
  ASSERT_TRUE(reader.waitForEvents(1));
  ASSERT_TRUE(stalled.waitForEvents(1));
  // What the stalled stream may hold: the kernel's buffers on both ends and its own queue.
  const size_t eventBytes = chunk(kFirstEvent).size();
  const size_t bound = stalled.receiveBuffer() + 2 * EventFanout::kSocketBuffer + EventFanout::kMaxQueuedBytes;
  size_t emitted = 0;
  while (!stalled.reset() && emitted * eventBytes <= bound + 16 * eventBytes) {
    engine.emit();
    ++emitted;
    // Every event reaches the reader before the next is emitted.
    ASSERT_TRUE(reader.waitForEvents(1 + emitted)) << emitted;
  }
  EXPECT_TRUE(stalled.reset()) << emitted << " events of " << eventBytes << " bytes; bound " << bound;
  EXPECT_GT(emitted * eventBytes, EventFanout::kMaxQueuedBytes);
  // Its place is given back: 31 more streams open beside the reader.
  std::vector<std::unique_ptr<RawClient>> streams;
  for (size_t i = 1; i < Engine::kMaxSubscribers; ++i) {
    streams.push_back(open());
    ASSERT_TRUE(streams.back()->readUntil(kFirstEvent)) << i;
  }
}

TEST_F(Events, HeadIsTheHeaderAloneAndTheConnectionGoesOn) {
  RawClient c(srv.port());
  c.send(fmt::format("HEAD /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", srv.port()) + getRequest(srv.port(), "/events"));
  ASSERT_TRUE(c.readUntil(kFirstEvent));
  const std::string& got = c.received();
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
  EXPECT_NE(got.find("text/event-stream\r\n", got.find("\r\n\r\nHTTP/1.1 200 OK\r\n")), std::string::npos) << got;
  EXPECT_EQ(got.find("data: "), got.rfind("data: ")) << got;
}

TEST_F(Events, Http10StreamHasNoChunksAndEndsWithTheConnection) {
  RawClient c(srv.port());
  c.send("GET /events HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(c.readUntil(kFirstEvent));
  engine.emit();
  ASSERT_TRUE(c.readUntil(std::string(kFirstEvent) + kFirstEvent));
  EXPECT_TRUE(srv.server().shutdown(3s));
  ASSERT_TRUE(c.readToEOF(2s));
  const std::string& got = c.received();
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200 OK\r\n")) << got;
  EXPECT_EQ(got.find("Transfer-Encoding"), std::string::npos) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_TRUE(got.ends_with(std::string("\r\n\r\n") + kFirstEvent + kFirstEvent)) << got;
}

TEST_F(Events, ShutdownEndsStreamsAtOnce) {
  auto c = open();
  ASSERT_TRUE(c->readUntil(kFirstEvent));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv.server().shutdown(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(c->readToEOF(2s));
}

}  // namespace
}  // namespace morvane::http
