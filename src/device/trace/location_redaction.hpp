#pragma once
// Keeps exact coordinates out of a packet trace. A location goes to the device as two archived
// 64-bit reals, each the object right after the archive's "$null" string; in the traced copy of
// a TCP segment each such real is rounded to 3 decimals (about 100 m) and the TCP checksum is
// made right again, so the trace still reads as the conversation it was. A real cut by the end
// of a segment is continued in the flow's next segment; the part that cannot be rounded whole
// is zeroed on both sides instead.
//
// Keeps a little state per TCP flow between segments: one object per trace, used by one task.

#include <cstdint>
#include <map>
#include <string>

namespace morvane::trace {

class LocationRedactor {
 public:
  // `packet` is one IPv6 packet; anything but a TCP segment is left alone.
  void redact(std::string& packet);

 private:
  struct Carry {
    uint32_t nextSeq = 0;  // the segment that continues the cut pattern starts here
    size_t matched = 0;    // bytes of the pattern already seen
  };
  // Walks the pattern from position `pos` at payload[at]; returns where it ended in the payload
  // and records a carry when the payload ends first.
  size_t follow(size_t pos, char* payload, size_t at, size_t len, const std::string& flow, uint32_t seq, bool& changed);

  std::map<std::string, Carry> carries_;  // by addresses and ports
};

// A 64-bit big-endian real at `p`, rounded to 3 decimals in place.
void roundRealBigEndian(char* p);

}  // namespace morvane::trace
