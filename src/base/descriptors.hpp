#pragma once
// The device libraries watch their sockets with select(), which aborts on a descriptor of 1024 or
// more. The sockets accepted from local clients (the web server's and the tunnel proxies') are the
// only descriptors that grow with outside load, so they are kept above that range, where they
// cannot push a library's descriptor out of it.

namespace morvane {

// Raises the soft limit on open descriptors (to 4096 or the hard limit) so that there is room
// above the select() range. Harmless to call again.
void raiseDescriptorLimit();

// A copy of `fd` at 1024 or above, close-on-exec, with `fd` itself closed; `fd` unchanged when
// the limit leaves no room there (the connection cap then bounds the low ones).
int moveAboveSelectRange(int fd);

}  // namespace morvane
