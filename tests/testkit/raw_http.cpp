#include "testkit/raw_http.hpp"

#include <sys/socket.h>

#include <fmt/format.h>

#include "base/socket.hpp"

namespace morvane {

RawClient::RawClient(int port) {
  if (auto fd =
          connectTcp(fmt::format("127.0.0.1:{}", port), std::chrono::steady_clock::now() + std::chrono::seconds(5))) {
    fd_ = std::move(*fd);
  }
}

void RawClient::send(const std::string& bytes) {
  (void)writeAll(fd_.get(), bytes, std::chrono::steady_clock::now() + std::chrono::seconds(5));
}

void RawClient::finishSending() {
  ::shutdown(fd_.get(), SHUT_WR);
}

bool RawClient::readUntil(const std::string& text, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (got_.find(text) == std::string::npos) {
    char buf[65536];
    auto n = readSome(fd_.get(), buf, sizeof buf, deadline);
    if (!n) return false;
    got_.append(buf, *n);
  }
  return true;
}

bool RawClient::readToEOF(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    char buf[65536];
    auto n = readSome(fd_.get(), buf, sizeof buf, deadline);
    if (!n) return isError(n.error(), kErrEOF) || n.error().text().find("reset") != std::string::npos;
    got_.append(buf, *n);
  }
}

std::string getRequest(int port, const std::string& path, const std::string& extra) {
  return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}\r\n", path, port, extra);
}

}  // namespace morvane
