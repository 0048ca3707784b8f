#pragma once
// How a simulated device's network side turns a client away while the device cannot be reached:
// the listener keeps its port (the tunnel's service map must stay right for when the device comes
// back), and every connection it accepts meanwhile is reset at once, before a byte is exchanged.

#include <sys/socket.h>

#include "base/fd.hpp"

namespace morvane::devsim {

inline void refuseConnection(Fd connection) {
  // A zero linger turns the close into a reset, as from a peer that is no longer there.
  const linger hard{1, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

}  // namespace morvane::devsim
