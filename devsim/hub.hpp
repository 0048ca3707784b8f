#pragma once
// The simulated instruments service hub: one HubSession per client connection, each on a task of
// its own until stop(). Clients come from its TCP listener on a loopback address or, for a hub
// that is reached only inside a device's tunnel, are handed over with adopt().

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/waker.hpp"
#include "device/net/byte_stream.hpp"
#include "devsim/device.hpp"

namespace morvane::devsim {

struct HubOptions {
  std::string host = "127.0.0.1";  // loopback addresses only
  uint16_t port = 0;               // 0: any free port
  bool listen = true;              // false: no listener; `port` is the one the hub claims, clients come through adopt()
};

class Hub {
 public:
  static Result<std::unique_ptr<Hub>> start(std::shared_ptr<Device> device, HubOptions options = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  // Serves a connected client as if the listener had accepted it; after stop() it is closed.
  void adopt(Fd client);
  // Stops listening and ends every open session; waits for their tasks.
  void stop();
  // While unreachable, open sessions are ended and new connections refused; the port is kept.
  void setReachable(bool reachable);

 private:
  Hub(std::shared_ptr<Device> device, Fd listener, std::string host, uint16_t port);
  void acceptLoop();
  void serveClient(Fd client);  // with mu_ held

  struct Session {
    std::shared_ptr<net::SocketStream> stream;
    std::thread task;
  };

  const std::shared_ptr<Device> device_;
  Fd listener_;
  const std::string host_;
  const uint16_t port_;
  Waker stopping_;
  std::thread acceptor_;
  std::mutex mu_;
  std::list<Session> sessions_;
  bool stopped_ = false;
  bool reachable_ = true;
};

}  // namespace morvane::devsim
