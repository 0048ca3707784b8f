/*
 * Performs request and answer exchanges with a named plist service, running each through the guard
 * around the socket with one time limit and putting the service's name in front of send and
 * receive errors.
 */
#include "device/usb/service_client.hpp"

#include <chrono>

#include "device/usb/plist_framing.hpp"

namespace morvane::device {

PlistServiceClient::PlistServiceClient(std::string name, std::shared_ptr<TlsSocket> socket, Millis limit)
    : name_(std::move(name)), limit_(limit) {
  guarded_.handles = std::move(socket);
}

PlistServiceClient::~PlistServiceClient() {
  guarded_.release(limit_);
}

Result<PlistPtr> PlistServiceClient::request(plist_t message) const {
  // The work gets its own copy of the message, name and limit, so it depends on neither the
  // caller's node nor this object. The shared_ptr keeps the lambda copyable, which a captured
  // PlistPtr would not.
  auto shared = std::make_shared<PlistPtr>(plistCopy(message));
  return guarded_.call<PlistPtr>(limit_, name_, [shared, what = name_, limit = limit_](TlsSocket& s) -> Result<PlistPtr> {
    // The clock starts when the work runs, and one deadline covers both directions: with a limit
    // of 5 s, a send that takes 2 s leaves 3 s for the answer.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    if (auto sent = writeFramedPlist(s, shared->get(), deadline); !sent)
      return fail(Error::wrapping(sent.error(), what + ": send: " + sent.error().text()));
    auto reply = readFramedPlist(s, deadline);
    if (!reply) return fail(Error::wrapping(reply.error(), what + ": receive: " + reply.error().text()));
    return reply;
  });
}

}  // namespace morvane::device
