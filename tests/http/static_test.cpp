#include "http/static_files.hpp"

#include <gtest/gtest.h>

#include "http/api.hpp"
#include "http/mux.hpp"
#include "test_server.hpp"
#include "testkit/raw_http.hpp"

namespace morvane::http {
namespace {

const EmbeddedFile kFiles[] = {
    {"ui/index.html", "<!doctype html>"},
    {"ui/phone.js", "export {}"},
    {"ui/icon.png", "\x89PNG"},
};

TEST(StaticFiles, MissingFolderIsAnError) {
  EXPECT_FALSE(EmbeddedDir::sub(kFiles, "web"));
  EXPECT_TRUE(EmbeddedDir::sub(kFiles, "ui"));
}

TEST(StaticFiles, RoutesAndFallback) {
  Mux mux;
  mux.fallback(staticFiles(*EmbeddedDir::sub(kFiles, "ui")));
  mux.handle("/api/status", [](ResponseWriter& w, Request&) { writeJSON(w, 200, "{}"); });
  TestServer srv(mux.handler());
  const struct {
    const char* path;
    const char* status;
    const char* want;  // a header or body text the answer must hold
  } cases[] = {
      {"/", "200", "Content-Type: text/html; charset=utf-8"},
      {"/", "200", "\r\n\r\n<!doctype html>"},
      {"/phone.js", "200", "Content-Type: text/javascript; charset=utf-8"},
      {"/icon.png", "200", "Content-Type: image/png"},
      {"/index.html", "301", "Location: ./"},
      {"/missing.css", "404", "404 page not found\n"},
      {"/api/status", "200", "{}\n"},
      {"/api/status/", "404", "404 page not found"},
      {"/api/nope", "404", "404 page not found"},
      {"/../ui/index.html", "301", "Location: ./"},
      {"/%69con.png", "200", "image/png"},
  };
  for (const auto& c : cases) {
    RawClient cl(srv.port());
    cl.send(getRequest(srv.port(), c.path, "Connection: close\r\n"));
    ASSERT_TRUE(cl.readToEOF()) << c.path;
    EXPECT_EQ(cl.received().substr(9, 3), c.status) << c.path;
    EXPECT_NE(cl.received().find(c.want), std::string::npos) << c.path << "\n" << cl.received();
  }
}

// A large file with its build-time gzip copy, and a versioned library under vendor/.
const EmbeddedFile kCompressed[] = {
    {"ui/index.html", "<!doctype html>page", "GZ-PAGE", "\"p1\"", "\"p1-gz\""},
    {"ui/vendor/lib-1.0/lib.js", "library()", "GZ-LIB", "\"l1\"", "\"l1-gz\""},
    {"ui/icon.png", "\x89PNG", {}, "\"i1\""},
};

TEST(StaticFiles, CompressedCopiesCachingAndRevalidation) {
  TestServer srv(staticFiles(*EmbeddedDir::sub(kCompressed, "ui")));
  const struct {
    const char* path;
    const char* headers;
    const char* status;
    std::vector<const char*> want, absent;
  } cases[] = {
      {"/", "Accept-Encoding: gzip, deflate, br\r\n", "200",
       {"Content-Encoding: gzip", "Vary: Accept-Encoding", "ETag: \"p1-gz\"", "Cache-Control: no-cache",
        "Content-Length: 7", "\r\n\r\nGZ-PAGE"},
       {}},
      {"/", "", "200", {"ETag: \"p1\"", "Vary: Accept-Encoding", "\r\n\r\n<!doctype html>page"}, {"Content-Encoding"}},
      {"/", "Accept-Encoding: br, gzip;q=0\r\n", "200", {"\r\n\r\n<!doctype html>page"}, {"Content-Encoding"}},
      {"/", "Accept-Encoding: GZIP;q=0.5\r\n", "200", {"Content-Encoding: gzip"}, {}},
      {"/", "Accept-Encoding: gzip\r\nIf-None-Match: \"p1-gz\"\r\n", "304", {"ETag: \"p1-gz\""},
       {"Content-Length", "GZ-PAGE"}},
      {"/", "If-None-Match: \"old\", W/\"p1\"\r\n", "304", {"ETag: \"p1\""}, {"page"}},
      {"/", "Accept-Encoding: gzip\r\nIf-None-Match: \"p1\"\r\n", "200", {"GZ-PAGE"}, {}},
      {"/vendor/lib-1.0/lib.js", "Accept-Encoding: gzip\r\n", "200",
       {"Cache-Control: public, max-age=31536000, immutable", "Content-Type: text/javascript; charset=utf-8",
        "GZ-LIB"},
       {}},
      {"/icon.png", "Accept-Encoding: gzip\r\n", "200", {"Cache-Control: no-cache", "ETag: \"i1\"", "\x89PNG"},
       {"Content-Encoding", "Vary"}},
  };
  for (const auto& c : cases) {
    RawClient cl(srv.port());
    cl.send(getRequest(srv.port(), c.path, std::string(c.headers) + "Connection: close\r\n"));
    ASSERT_TRUE(cl.readToEOF()) << c.path;
    const std::string got = cl.received();
    EXPECT_EQ(got.substr(9, 3), c.status) << c.path << " " << c.headers;
    for (const char* w : c.want) EXPECT_NE(got.find(w), std::string::npos) << c.headers << " wants " << w << "\n" << got;
    for (const char* a : c.absent) EXPECT_EQ(got.find(a), std::string::npos) << c.headers << " has " << a << "\n" << got;
  }
}

TEST(Server, KeepAliveServesSeveralRequestsOnOneConnection) {
  TestServer srv([](ResponseWriter& w, Request& r) { w.write(r.path()); });
  RawClient cl(srv.port());
  cl.send(getRequest(srv.port(), "/a") + getRequest(srv.port(), "/b"));
  ASSERT_TRUE(cl.readUntil("\r\n\r\n/b"));
  EXPECT_NE(cl.received().find("\r\n\r\n/a"), std::string::npos);
}

TEST(Server, SlowHeaderIsCutOffAtItsDeadline) {
  ServerLimits limits;
  limits.readHeader = std::chrono::milliseconds(100);
  TestServer srv([](ResponseWriter& w, Request&) { w.write("x"); }, limits);
  RawClient cl(srv.port());
  cl.send("GET / HTTP/1.1\r\nHost: localhost\r\n");  // never finished
  EXPECT_TRUE(cl.readToEOF(std::chrono::seconds(3)));
  EXPECT_EQ(cl.received(), "");
}

TEST(Server, MalformedRequestGets400) {
  TestServer srv([](ResponseWriter& w, Request&) { w.write("x"); });
  RawClient cl(srv.port());
  cl.send("NOT A REQUEST\r\n\r\n");
  ASSERT_TRUE(cl.readToEOF());
  EXPECT_EQ(cl.received().substr(0, 12), "HTTP/1.1 400");
}

}  // namespace
}  // namespace morvane::http
