#include "http/events.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "test_server.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstEvent =
    "data: {\"connected\":false,\"device\":null,\"location\":null,\"routing\":false,\"route_progress\":0,"
    "\"error\":\"\",\"reconnects\":0,\"recovering\":false}\n\n";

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
