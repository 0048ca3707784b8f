#pragma once
// The loopback HTTP/1.1 server: a thread per live connection (so open event streams never starve
// requests), taken from a pool that keeps idle ones for reuse; a cap on simultaneous connections;
// read deadlines for headers, bodies, whole requests and idle keep-alive, no write deadline for
// streams. Beast parses the requests; this loop owns sockets and time.

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "http/request.hpp"

namespace morvane::http {

struct ServerLimits {
  std::chrono::milliseconds readHeader{5000};
  // From the moment a route asks for the body, within the whole request's limit: a body of 1 MiB
  // takes milliseconds on loopback, and a slow one holds a thread.
  std::chrono::milliseconds readBody{5000};
  std::chrono::milliseconds readRequest{15000};
  std::chrono::milliseconds idle{120000};
  std::chrono::milliseconds writeResponse{15000};  // whole answers only; streams have none
};

// Idle connection threads kept for the next connections: enough for a browser's parallel
// requests and for the command-line client's one connection per request.
inline constexpr size_t kIdleConnectionThreads = 8;

extern const Error& kErrServerClosed;  // "http: Server closed": serve ended by shutdown

class Server {
 public:
  Server(Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Accepts on the listening socket until shutdown; returns kErrServerClosed then, or the
  // accept error that stopped it. Accepting and serving run on the pool's threads.
  Status serve(Fd listener);

  // Stops accepting, closes idle connections, ends event streams at once, and waits up to
  // `limit` for requests in progress. True when everything finished in time.
  bool shutdown(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace morvane::http
