#pragma once
// Service discovery (RSD): the device's UDID and its map from service name to TCP port, read from
// the Handshake message the device sends unprompted once the RemoteXPC connection is open.

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "device/remote/xpc_message.hpp"
#include "device/remote/xpc_value.hpp"

namespace morvane::rsd {

// The whole exchange, connecting included; the device answers in well under a second.
inline constexpr std::chrono::milliseconds kHandshakeLimit{6000};

struct Options {
  std::chrono::milliseconds limit = kHandshakeLimit;
  // When set, the host announces itself with this UUID before reading. Newer devices re-open all
  // their service ports when it differs from the previous peer's, so it must be stable per host.
  std::optional<xpc::Uuid> hostUuid;
  int cancelFd = -1;  // readable: give up at once
  uint16_t proxyPort = 0;  // not 0: through that userspace tunnel's local proxy on 127.0.0.1
};

struct RsdInfo {
  std::string udid;
  std::map<std::string, int> services;  // "com.apple.instruments.dtservicehub" may be absent
};

// Connects to address:port (numeric IPv4 or IPv6), opens RemoteXPC and reads the device's
// Handshake. Errors read "rsd <address:port>: <cause>" and wrap the cause, so kErrTimeout and
// kErrEOF stay recognisable; a reset stream or GOAWAY from the device is an error.
Result<RsdInfo> handshake(const std::string& address, int port, const Options& options = {});

// The same exchange on a connection the caller opened (through a tunnel's local proxy, say); the
// caller keeps and closes `fd`, which must be non-blocking. Errors read "rsd: <cause>".
Result<RsdInfo> handshakeOn(int fd, const Options& options = {});

// The body of a Handshake message (either side's), or nullptr for any other message: the empty
// opening counterparts, StartTls, Heartbeat and the like, which a reader skips.
const xpc::Dictionary* handshakeBody(const xpc::Message& message);

// The UDID and the service map out of a Handshake body. Errors: "rsd: handshake without
// UniqueDeviceID", "rsd: handshake without Services", "rsd: service <name>: invalid port <text>".
Result<RsdInfo> readHandshake(const xpc::Dictionary& body);

}  // namespace morvane::rsd
