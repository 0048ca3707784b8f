#pragma once
// Putting fragmented messages back together, per message identifier. Not thread-safe: its owner
// (a channel, the simulated device's session) holds its own lock.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "device/dtx/frame_reader.hpp"

namespace morvane::dtx {

class Reassembler {
 public:
  // A first fragment opens a message; later ones are appended in arrival order, and one whose
  // first fragment was never seen is dropped. The last fragment (count - index = 1) returns the
  // whole message, decoded under its first fragment's header. A rebuilt body that does not
  // decode is an error.
  Result<std::optional<Message>> add(Fragment fragment);

 private:
  struct Partial {
    Header first;
    std::string body;
  };
  std::map<uint32_t, Partial> open_;
};

}  // namespace morvane::dtx
