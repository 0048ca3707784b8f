// Whole raw requests, as any local program could send them, through the connection code behind
// the guard, with one route that reads its body and one that does not: no crash, no hang, and
// whatever the server answers is an HTTP response.

#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/socket.hpp"
#include "http/connection.hpp"
#include "http/guard.hpp"

namespace {

using namespace morvane;
using namespace std::chrono_literals;

constexpr size_t kMaxInput = 64 << 10;  // fits the socket buffer: one thread writes and serves

void route(http::ResponseWriter& w, http::Request& r) {
  if (r.path() == "/body") {
    auto body = r.body();
    w.write(body ? std::to_string(body->size()) : body.error().text());
    return;
  }
  w.write("ok");
}

const http::ConnectionContext& context() {
  static const http::ConnectionContext ctx{http::guard(8765, route),
                                           http::ServerLimits{.readHeader = 200ms,
                                                              .readRequest = 200ms,
                                                              .idle = 200ms,
                                                              .writeResponse = 200ms},
                                           std::make_shared<Waker>(), std::make_shared<http::ConnectionTable>()};
  return ctx;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  Fd client(fds[1]);
  const int buffer = 1 << 20;
  for (int fd : fds) {
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  }
  setNonBlocking(fds[0]);
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  if (!writeAll(client.get(), std::string_view(reinterpret_cast<const char*>(data), size), deadline)) std::abort();
  ::shutdown(client.get(), SHUT_WR);

  const auto& ctx = context();
  auto admission = ctx.table->admit(fds[0]);
  http::serveConnection(Fd(fds[0]), ctx, *admission.ticket);

  std::string answer;
  char buf[65536];
  while (auto n = readSome(client.get(), buf, sizeof buf, deadline)) answer.append(buf, *n);
  if (!answer.empty() && !answer.starts_with("HTTP/1.")) std::abort();
  return 0;
}
