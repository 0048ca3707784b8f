#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "http/api.hpp"
#include "test_server.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

TEST(Connection, AHandlerThatThrowsLosesItsConnectionNotTheServer) {
  LogCapture logs;
  TestServer srv([](ResponseWriter& w, Request& r) {
    if (r.path() == "/boom") throw std::runtime_error("boom");
    w.write("ok");
  });
  RawClient bad(srv.port());
  bad.send(getRequest(srv.port(), "/boom"));
  ASSERT_TRUE(bad.readToEOF());
  EXPECT_EQ(bad.received(), "");
  const auto logged = logs.with("error inesperado al atender una conexión");
  ASSERT_EQ(logged.size(), 1u) << "logged once";
  EXPECT_TRUE(logged[0].contains(" err=boom")) << logged[0];

  RawClient good(srv.port());
  good.send(getRequest(srv.port(), "/"));
  EXPECT_TRUE(good.readUntil("\r\n\r\nok"));
}

TEST(Connection, IdleKeepAliveIsClosedAtItsLimit) {
  ServerLimits limits;
  limits.idle = 300ms;
  TestServer srv([](ResponseWriter& w, Request&) { w.write("ok"); }, limits);
  RawClient cl(srv.port());
  cl.send(getRequest(srv.port(), "/"));
  ASSERT_TRUE(cl.readUntil("\r\n\r\nok"));
  const auto answered = std::chrono::steady_clock::now();
  EXPECT_TRUE(cl.readToEOF(3s));
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 250ms);
}

TEST(Connection, TheStopClosesAConnectionThatNeverSentAByteAndFinishesARequestUnderWay) {
  std::promise<void> entered;
  TestServer srv([&](ResponseWriter& w, Request&) {
    entered.set_value();
    std::this_thread::sleep_for(300ms);
    w.write("late");
  });
  // Accepted in order: once the second one is being answered, the silent one is the server's too.
  RawClient silent(srv.port());
  RawClient busy(srv.port());
  busy.send(getRequest(srv.port(), "/"));
  entered.get_future().wait();

  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(srv.server().shutdown(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s) << "the silent connection holds nothing back";
  EXPECT_TRUE(busy.readUntil("\r\n\r\nlate"));
  EXPECT_TRUE(silent.readToEOF(1s));
  EXPECT_EQ(silent.received(), "");
}

TEST(Connection, ABodyThatDoesNotArriveInTimeIsRefusedAndTheConnectionClosed) {
  ServerLimits limits;
  limits.readBody = 300ms;
  TestServer srv(
      [](ResponseWriter& w, Request& r) {
        const auto& body = r.body();
        if (!body) return failJSON(w, 400, body.error());
        w.write(*body);
      },
      limits);
  RawClient cl(srv.port());
  cl.send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n{");
  ASSERT_TRUE(cl.readToEOF(5s)) << "closed after the answer, well before the whole request's limit";
  EXPECT_TRUE(cl.received().starts_with("HTTP/1.1 400")) << cl.received();
  EXPECT_TRUE(cl.received().ends_with(
      "{\"error\":\"el cuerpo de la petición no llegó entero a tiempo; envíalo completo junto con la cabecera\"}\n"))
      << cl.received();
}

}  // namespace
}  // namespace morvane::http
