#pragma once
// One client connection to the simulated instruments hub, served the way a device does: the
// capabilities announcement first, then channel requests granted (only the location service;
// others get an error reply) and location calls answered as the Device's HubBehaviour says.
// Whatever waits for an answer gets one: a selector, channel or message type we do not handle
// gets an error reply naming it. Fragmented messages from the client are put back together.

#include <cstdint>
#include <map>
#include <string>

#include "device/dtx/frame_reader.hpp"
#include "device/net/byte_stream.hpp"
#include "devsim/device.hpp"

namespace morvane::devsim {

inline constexpr const char* kLocationService = "com.apple.instruments.server.services.LocationSimulation";

class HubSession {
 public:
  HubSession(Device& device, net::ByteStream& stream) : device_(device), stream_(stream) {}
  // Returns when the client goes away, the stream fails, or a fault ends the session.
  void serve();

 private:
  enum class Next { Continue, End };
  Next handle(const dtx::Message& call);
  Next onControl(const dtx::Message& call, const std::string& selector);
  Next onLocation(const dtx::Message& call, const std::string& selector);
  Next answerPerBehaviour(const dtx::Message& call);
  // An error reply naming what was not handled.
  Next refuse(const dtx::Message& call, int64_t code, const std::string& description);
  // Sent only when the call waits for an answer (in its header or its type word).
  Next reply(const dtx::Message& call, uint32_t type, const std::string& payload, size_t fragments = 0);

  Device& device_;
  net::ByteStream& stream_;
  std::map<uint32_t, std::string> channels_;  // granted code -> service identifier
};

}  // namespace morvane::devsim
