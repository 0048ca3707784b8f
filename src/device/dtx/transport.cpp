#include "device/dtx/transport.hpp"

#include "base/log.hpp"

namespace morvane::dtx {

Status Transport::send(std::string_view message) {
  std::lock_guard lock(writeMu_);
  auto sent = stream_->writeAll(message);
  if (!sent) shutdown();
  return sent;
}

void Transport::sendAckIfNeeded(const Header& received) {
  if (!received.expectsReply) return;
  if (auto sent = send(encodeAck(received)); !sent)
    log::debug("no se pudo confirmar mensaje DTX", {{"err", sent.error()}});
}

void Transport::shutdown() {
  if (!down_.exchange(true)) stream_->shutdown();
}

}  // namespace morvane::dtx
