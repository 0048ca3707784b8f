#include "http/guard.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "http/api.hpp"
#include "test_server.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

TEST(Guard, AdmitsLoopbackHostsAndOwnOrigins) {
  const struct {
    const char* host;
    const char* origin;  // nullptr: no Origin header
    int status;
    const char* body;
  } cases[] = {
      {"127.0.0.1:8765", nullptr, 200, "ok"},
      {"localhost", nullptr, 200, "ok"},
      {"localhost:9999", nullptr, 200, "ok"},
      {"[::1]:8765", nullptr, 200, "ok"},
      {"[::1]", nullptr, 200, "ok"},
      {"::1", nullptr, 200, "ok"},
      {"LOCALHOST", nullptr, 403, "host no permitido\n"},
      {"evil.example", nullptr, 403, "host no permitido\n"},
      {"localtest.me:8765", nullptr, 403, "host no permitido\n"},
      {"127.0.0.1:8765", "http://localhost:8765", 200, "ok"},
      {"127.0.0.1:8765", "http://127.0.0.1:8765", 200, "ok"},
      {"127.0.0.1:8765", "http://[::1]:8765", 200, "ok"},
      {"127.0.0.1:8765", "", 200, "ok"},
      {"127.0.0.1:8765", "http://localhost:8766", 403, "origen no permitido\n"},
      {"127.0.0.1:8765", "https://localhost:8765", 403, "origen no permitido\n"},
      {"127.0.0.1:8765", "http://localhost:8765/", 403, "origen no permitido\n"},
      {"127.0.0.1:8765", "null", 403, "origen no permitido\n"},
      {"evil.example", "http://localhost:8765", 403, "host no permitido\n"},
  };
  TestServer srv(guard(8765, [](ResponseWriter& w, Request&) { w.write("ok"); }));
  for (const auto& c : cases) {
    RawClient cl(srv.port());
    std::string extra = c.origin ? std::string("Origin: ") + c.origin + "\r\n" : "";
    cl.send(std::string("GET /x HTTP/1.1\r\nHost: ") + c.host + "\r\nConnection: close\r\n" + extra + "\r\n");
    ASSERT_TRUE(cl.readToEOF()) << c.host;
    const std::string& got = cl.received();
    EXPECT_EQ(got.substr(9, 3), std::to_string(c.status)) << c.host << " " << (c.origin ? c.origin : "-");
    EXPECT_TRUE(got.ends_with(std::string("\r\n\r\n") + c.body)) << got;
    if (c.status == 403) {
      EXPECT_NE(got.find("Content-Type: text/plain; charset=utf-8"), std::string::npos);
      EXPECT_NE(got.find("X-Content-Type-Options: nosniff"), std::string::npos);
    }
  }
}

TEST(Guard, HostValueSplitting) {
  const std::set<std::string, std::less<>> allowed = {"127.0.0.1", "localhost", "::1", "[::1]"};
  EXPECT_TRUE(hostAllowed("[::1", allowed));  // bracket without port: trimmed
  EXPECT_TRUE(hostAllowed("[[::1]]", allowed));
  EXPECT_FALSE(hostAllowed("", allowed));
  EXPECT_FALSE(hostAllowed("127.0.0.1:80:90", allowed));
  EXPECT_FALSE(hostAllowed("[127.0.0.2]:1", allowed));
  EXPECT_TRUE(hostAllowed("localhost:", allowed));
  // A split that fails leaves the value whole (brackets trimmed), which names no allowed host.
  EXPECT_FALSE(hostAllowed("[::1]:80:90", allowed));
  EXPECT_FALSE(hostAllowed("localhost:]", allowed));
  EXPECT_FALSE(hostAllowed("[::1]:8[0", allowed));
  EXPECT_TRUE(hostAllowed("[::1]:", allowed));
}

// A route that reads its body, as the API's JSON routes do.
void echoLength(ResponseWriter& w, Request& r) {
  auto body = r.body();
  if (!body) return failJSON(w, 400, body.error());
  auto v = nlohmann::json::parse(*body, nullptr, false);
  if (v.is_discarded()) return failJSON(w, 400, Error("json inválido"));
  writeJSON(w, 200, std::to_string(body->size()));
}

std::string jsonOfSize(size_t n) {
  // {"pad":"xxxx…"} padded to exactly n bytes
  return "{\"pad\":\"" + std::string(n - 10, 'x') + "\"}";
}

TEST(Guard, BodyCapAtOneMebibyte) {
  TestServer srv(guard(8765, echoLength));
  {
    RawClient cl(srv.port());
    const std::string body = jsonOfSize(kMaxBodyBytes);
    cl.send("POST /api/x HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
            body);
    ASSERT_TRUE(cl.readUntil("1048576\n")) << cl.received();
    EXPECT_EQ(cl.received().substr(0, 12), "HTTP/1.1 200");
  }
  for (bool chunked : {false, true}) {
    RawClient cl(srv.port());
    const std::string body = jsonOfSize(kMaxBodyBytes + 1);
    std::string req = "POST /api/x HTTP/1.1\r\nHost: localhost\r\n";
    req += chunked ? "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}\r\n{}\r\n0\r\n\r\n", body.size(), body)
                   : "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    cl.send(req);
    ASSERT_TRUE(cl.readToEOF()) << "the connection is closed after the answer";
    EXPECT_EQ(cl.received().substr(0, 12), "HTTP/1.1 400");
    EXPECT_NE(cl.received().find("Connection: close"), std::string::npos);
    EXPECT_TRUE(cl.received().ends_with("{\"error\":\"http: request body too large\"}\n")) << cl.received();
  }
}

TEST(Guard, RoutesThatReadNoBodyAreNotCapped) {
  TestServer srv(guard(8765, [](ResponseWriter& w, Request&) { w.write("ok"); }));
  RawClient cl(srv.port());
  const std::string body(kMaxBodyBytes + 10, 'x');
  cl.send("POST /x HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(cl.readUntil("\r\n\r\nok"));
  EXPECT_EQ(cl.received().substr(0, 12), "HTTP/1.1 200");
}

}  // namespace
}  // namespace morvane::http
