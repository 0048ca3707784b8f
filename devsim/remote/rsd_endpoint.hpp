#pragma once
// A simulated device's service-discovery (RSD) endpoint: a loopback listener (or, for an endpoint
// reached only inside a device's tunnel, connections handed over with adopt()) that answers the
// RemoteXPC opening and sends the device's Handshake (UDID and service map), as the device's own
// daemon does unprompted. Tests and the devsim control API can make it misbehave: stay silent,
// open but never hand over the map, answer garbage, reset stream 1 or send GOAWAY. Each client is
// served on a task of its own; every read has an idle limit and stop() ends all of them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "base/waker.hpp"
#include "device/remote/xpc_value.hpp"

namespace morvane::devsim {

enum class RsdBehaviour {
  Answer,       // the opening counterparts, then the Handshake
  Silent,       // reads the client and never writes a byte
  Hang,         // the opening counterparts, then nothing: the Handshake never comes
  Garbage,      // an HTTP/1.1 answer instead of HTTP/2
  ResetStream,  // RST_STREAM on stream 1 with STREAM_CLOSED, as when another session holds it
  GoAway,       // GOAWAY instead of the Handshake
};

struct RsdEndpointOptions {
  std::string host = "127.0.0.1";               // "::1" for an IPv6 tunnel address; loopback only
  std::chrono::milliseconds idleLimit{30'000};  // a client quiet this long is dropped
  std::string productType = "iPhone15,3";
  std::string osVersion = "17.0.3";
};

class RsdEndpoint {
 public:
  RsdEndpoint(std::string udid, std::map<std::string, int> services, RsdEndpointOptions options = {});
  ~RsdEndpoint();
  RsdEndpoint(const RsdEndpoint&) = delete;
  RsdEndpoint& operator=(const RsdEndpoint&) = delete;

  // Listens on a free port of the loopback host and returns it; once per endpoint. Errors: "devsim: RSD endpoint
  // must listen on loopback, not <host>", or the listener's.
  Result<int> start();
  // Serves a connected client as if the listener had accepted it; after stop() it is closed.
  void adopt(Fd client);
  // Closes the listener and ends every client's task; safe to repeat.
  void stop();

  void setBehaviour(RsdBehaviour behaviour) { behaviour_ = behaviour; }
  // While unreachable, new clients are refused on the same port.
  void setReachable(bool reachable) { reachable_ = reachable; }
  void setServices(std::map<std::string, int> services);
  // The UUID of the last host announce received, waiting up to `wait` for one to arrive.
  std::optional<xpc::Uuid> lastHostUuid(std::chrono::milliseconds wait = {}) const;

 private:
  struct Client {
    std::thread task;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void acceptLoop();
  void serveClient(Fd client);
  void serve(Fd fd);
  std::string handshakeMessage() const;
  void reapFinished();

  const std::string udid_;
  const RsdEndpointOptions options_;
  std::atomic<RsdBehaviour> behaviour_{RsdBehaviour::Answer};
  std::atomic<bool> reachable_{true};
  mutable std::mutex mu_;  // guards services_ and hostUuid_
  mutable std::condition_variable announced_;
  std::map<std::string, int> services_;
  std::optional<xpc::Uuid> hostUuid_;

  Fd listener_;
  Waker stopping_;
  std::thread acceptor_;
  std::mutex clientsMu_;  // guards clients_ and stopped_
  std::vector<Client> clients_;
  bool stopped_ = false;
};

}  // namespace morvane::devsim
