#pragma once
// The server's live connections, capped. At the cap a new connection takes the place of the one
// that has waited longest for its next request (shut down from here, so its own thread ends at
// once); when every connection is busy with a request or an event stream, the new one is refused.
// A flood of silent connections therefore never locks out a client that sends its request.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>

namespace morvane::http {

// 32 event streams and plenty of room for requests, far below the 1024 descriptors that the
// device libraries' select() can watch.
inline constexpr size_t kMaxConnections = 256;

class ConnectionTable {
  struct Entry {
    int fd;
    std::chrono::steady_clock::time_point since;  // start of the current wait for a request
    bool waiting = true;                          // no request in progress
    bool evicted = false;
  };

 public:
  using Ticket = std::list<Entry>::iterator;

  explicit ConnectionTable(size_t cap = kMaxConnections) : cap_(cap) {}

  enum class Outcome { Admitted, AdmittedInPlaceOfIdle, Refused };
  struct Admission {
    Outcome outcome;
    std::optional<Ticket> ticket;  // set unless refused
  };
  // Registers the connection on `fd`, which starts waiting for its first request.
  Admission admit(int fd);
  // A request has begun; false when the connection was evicted meanwhile and must end.
  bool beginRequest(Ticket t);
  // The request is answered; the connection waits for the next one.
  void endRequest(Ticket t);
  // Before the connection's descriptor is closed.
  void remove(Ticket t);

  // Connections not yet removed, evicted ones included.
  size_t size() const;
  // Waits until every connection is removed; false at the limit.
  bool waitEmpty(std::chrono::milliseconds limit);

 private:
  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable emptied_;
  std::list<Entry> entries_;
  size_t live_ = 0;  // entries not evicted
};

}  // namespace morvane::http
