#pragma once
// The program's own connections to a tunnel's local proxy, told apart from other local programs'
// by their source port: the dialer binds its socket, marks the port here, and only then connects;
// the proxy takes the mark when it accepts. No other program can hold that port on loopback while
// our socket does, so the mark cannot be forged. A mark the proxy never took (it closed first)
// goes with the proxy's port.

#include <cstdint>

namespace morvane::net {

void markOwnProxyClient(uint16_t proxyPort, uint16_t clientPort);
// The mark of a client whose connection failed before the proxy accepted it.
void unmarkOwnProxyClient(uint16_t proxyPort, uint16_t clientPort);
// True once for a marked client: the mark is taken.
bool takeOwnProxyClient(uint16_t proxyPort, uint16_t clientPort);
void forgetOwnProxyClients(uint16_t proxyPort);

}  // namespace morvane::net
