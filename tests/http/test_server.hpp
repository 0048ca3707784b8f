#pragma once
// A server on an ephemeral loopback port for the duration of one test.

#include <thread>

#include "base/socket.hpp"
#include "http/server.hpp"

namespace morvane::http {

class TestServer {
 public:
  explicit TestServer(Handler h, ServerLimits limits = {}) : server_(std::move(h), limits) {
    Fd listener = *listenTcp("127.0.0.1", 0);
    port_ = localPort(listener.get());
    thread_ = std::thread([this, l = std::move(listener)]() mutable { result_ = server_.serve(std::move(l)); });
  }
  ~TestServer() {
    server_.shutdown(std::chrono::seconds(3));
    thread_.join();
  }
  int port() const { return port_; }
  Server& server() { return server_; }

 private:
  Server server_;
  int port_ = 0;
  Status result_;
  std::thread thread_;
};

}  // namespace morvane::http
