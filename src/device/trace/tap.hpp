#pragma once
// The process-wide tap through which the device library hands a trace what passes between us and
// a device: every packet of a userspace tunnel, and every DTX message. The shell installs a sink
// once at start-up, before any tunnel opens; without one every tap is a single branch on a null
// pointer. The library never knows where the trace goes.

#include <chrono>
#include <string_view>

namespace morvane::dtx {
struct Header;
struct Message;
}  // namespace morvane::dtx

namespace morvane::trace {

enum class Direction { toDevice, fromDevice };

using Clock = std::chrono::system_clock;

class Sink {
 public:
  virtual ~Sink() = default;
  // One IPv6 packet, on the stack's loop: must return quickly and never wait on the disk.
  virtual void packet(Direction dir, std::string_view ipv6) = 0;
  // One DTX frame, on the task that sends or reads it. `whole` is null for a fragment of a larger
  // message, or when the bytes did not decode.
  virtual void dtx(Direction dir, const dtx::Header& header, const dtx::Message* whole) = 0;
};

// Once, before any tunnel or DTX connection exists; the sink lives until the process ends (a test
// may take its own back with null once nothing it started can still use it).
void install(Sink* sink);
// The installed sink, or null.
Sink* sink();

}  // namespace morvane::trace
