#pragma once
// One accepted connection, served on its own thread until the peer leaves, a deadline passes, the
// server stops or the connection table gives its place to a newer one. Nothing thrown by the
// parser or a handler gets past it: the connection is closed and the server goes on.

#include <memory>

#include "base/fd.hpp"
#include "base/waker.hpp"
#include "http/connection_table.hpp"
#include "http/request.hpp"
#include "http/server.hpp"

namespace morvane::http {

// Shared with the connections handed over to a stream, which may outlive the server's own tasks.
struct ConnectionContext {
  Handler handler;
  ServerLimits limits;
  std::shared_ptr<Waker> stop;            // readable once the server stops
  std::shared_ptr<ConnectionTable> table;  // where the connection is registered
};

// Serves the connection and removes `ticket` from the table before its socket is closed (or
// hands both over to a stream); then the connections admitted in its place, one after the other.
void serveConnection(Fd sock, const ConnectionContext& ctx, ConnectionTable::Ticket ticket);

}  // namespace morvane::http
