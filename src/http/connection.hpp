#pragma once
// One accepted connection, served on its own thread until the peer leaves, a deadline passes or
// the server stops.

#include <memory>

#include "base/fd.hpp"
#include "base/waker.hpp"
#include "http/request.hpp"
#include "http/server.hpp"

namespace morvane::http {

struct ConnectionContext {
  Handler handler;
  ServerLimits limits;
  const Waker* stop;  // readable once the server stops
};

void serveConnection(Fd sock, const ConnectionContext& ctx);

}  // namespace morvane::http
