/*
 * Asks a device for its identity and service ports by running the opening exchange and waiting for
 * a Handshake message. handshake dials the connection itself and handshakeOn uses one already
 * open; both hand the socket to exchange, which sends the opening and reads messages until
 * handshakeBody accepts one. readHandshake then copies the UDID and ports into an RsdInfo. A
 * single deadline, fixed at the start, covers each step.
 */
#include "device/remote/rsd.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/remote/opening.hpp"
#include "device/remote/xpc_connection.hpp"

namespace morvane::rsd {

namespace {

// The whole text must be a decimal port: "58783" is accepted, while "", "58783x", "0" and "65536"
// give nullopt.
std::optional<int> parsePort(std::string_view text) {
  int port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535) return std::nullopt;
  return port;
}

Result<RsdInfo> exchange(int fd, SteadyTime deadline, const Options& options) {
  remote::XpcConnection conn(fd, options.cancelFd);
  std::string opening = remote::clientOpening();
  // The announcement joins the opening in one send, so it is written before anything is read.
  if (options.hostUuid) opening += remote::hostAnnounce(*options.hostUuid);
  if (auto st = conn.send(opening, deadline); !st) return fail(st.error());
  // Messages that are not a Handshake are dropped. The loop ends on a Handshake or on an error
  // from nextMessage, and skipping a message does not restart the time limit.
  for (;;) {
    auto m = conn.nextMessage(deadline);
    if (!m) return fail(m.error());
    if (const auto* body = handshakeBody(m->message)) return readHandshake(*body);
  }
}

}  // namespace

// The result points into message, so it is valid only while that message lives and is unchanged. A
// missing body, a body that is not a Dictionary, or a MessageType that is not a string gives
// nullptr.
const xpc::Dictionary* handshakeBody(const xpc::Message& message) {
  const auto* body = message.body ? message.body->as<xpc::Dictionary>() : nullptr;
  const auto* type = body ? body->find("MessageType") : nullptr;
  const auto* text = type ? type->as<std::string>() : nullptr;
  return text && *text == "Handshake" ? body : nullptr;
}

Result<RsdInfo> readHandshake(const xpc::Dictionary& body) {
  RsdInfo info;
  const auto* props = body.find("Properties");
  const auto* udid =
      props && props->as<xpc::Dictionary>() ? props->as<xpc::Dictionary>()->find("UniqueDeviceID") : nullptr;
  if (udid == nullptr || udid->as<std::string>() == nullptr) return fail("rsd: handshake without UniqueDeviceID");
  info.udid = *udid->as<std::string>();

  const auto* services = body.find("Services");
  if (services == nullptr || services->as<xpc::Dictionary>() == nullptr) return fail("rsd: handshake without Services");
  for (const auto& [name, entry] : services->as<xpc::Dictionary>()->entries) {
    const auto* fields = entry.as<xpc::Dictionary>();
    const auto* portValue = fields ? fields->find("Port") : nullptr;
    const auto* text = portValue ? portValue->as<std::string>() : nullptr;
    const auto port = text ? parsePort(*text) : std::nullopt;
    // Port must be an XPC string; a numeric value is reported as "(none)". One bad entry fails the
    // whole handshake instead of leaving that service out.
    if (!port)
      return fail(fmt::format("rsd: service {}: invalid port {}", name, text ? "\"" + *text + "\"" : "(none)"));
    // If a name occurs twice, the later port wins.
    info.services[name] = *port;
  }
  return info;
}

Result<RsdInfo> handshake(const std::string& address, int port, const Options& options) {
  // Taken before dialing, so time spent connecting is subtracted from what the exchange may use.
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  auto fd = options.proxyPort != 0 ? net::dialThroughProxy(address, port, options.proxyPort, deadline)
                                   : dialTcp(address, port, deadline);
  auto info = fd ? exchange(fd->get(), deadline, options) : fail(fd.error());
  if (!info) {
    return fail(Error::wrapping(info.error(),
                                fmt::format("rsd {}: {}", joinHostPort(address, port), info.error().text())));
  }
  return info;
}

Result<RsdInfo> handshakeOn(int fd, const Options& options) {
  auto info = exchange(fd, std::chrono::steady_clock::now() + options.limit, options);
  if (!info) return fail(Error::wrapping(info.error(), "rsd: " + info.error().text()));
  return info;
}

}  // namespace morvane::rsd
