#pragma once
// The server's live connections, capped. At the cap a new connection takes the place of the one
// that has waited longest on its peer, for its next request or for the rest of a request's body:
// that one is shut down from here, and its thread, woken by it, serves the newcomer next, so a
// flood of connections costs no new threads. When every connection is busy (working on a request,
// writing its answer, or streaming events), the new one is refused. A flood of silent or slow
// connections therefore never locks out a client that sends its request.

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
  struct Entry;

 public:
  using Ticket = std::list<Entry>::iterator;
  // A connection admitted in the place of another, to be served by that one's thread.
  struct Successor {
    int fd;
    Ticket ticket;
  };

 private:
  struct Entry {
    int fd = -1;
    std::chrono::steady_clock::time_point since;  // start of the current wait on the peer
    bool waiting = true;                          // on the peer, not on us
    bool evicted = false;
    std::optional<Successor> successor;  // set on eviction
  };

 public:
  explicit ConnectionTable(size_t cap = kMaxConnections) : cap_(cap) {}

  enum class Outcome { Admitted, AdmittedInPlaceOfWaiting, Refused };
  struct Admission {
    Outcome outcome;
    std::optional<Ticket> ticket;  // set when Admitted: the caller finds the connection a thread
  };
  // Registers the connection on `fd`, which starts waiting for its first request.
  Admission admit(int fd);
  // The connection works on a request: its header (or body) is in. False when it was evicted
  // meanwhile and must end without serving it.
  bool startWork(Ticket t);
  // The connection waits on its peer, for its next request or for the body of this one, and may
  // be evicted until startWork.
  void awaitPeer(Ticket t);
  // Before the connection's descriptor is closed. The connection to serve next on this thread,
  // if one was admitted in its place.
  std::optional<Successor> remove(Ticket t);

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
