#include "device/stack/packet_splitter.hpp"

#include <algorithm>

namespace morvane::stack {

namespace {
// The whole packet's size from its header (at least kIpv6HeaderSize bytes).
size_t packetSize(std::string_view header) {
  return kIpv6HeaderSize +
         (static_cast<size_t>(static_cast<unsigned char>(header[4])) << 8 | static_cast<unsigned char>(header[5]));
}
}  // namespace

Status PacketSplitter::feed(std::string_view bytes, const std::function<void(std::string_view packet)>& onPacket) {
  if (broken_) return fail("tunnel: packet stream out of step");
  // Goes on while there is something to decide, so a header that the last bytes complete is
  // judged now: a packet without payload comes out, a wrong version fails.
  for (;;) {
    if (skipping_ > 0) {
      if (bytes.empty()) break;
      const size_t n = std::min(skipping_, bytes.size());
      skipping_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    // Whole packets straight from the input when nothing is pending: no copy on the usual path.
    std::string_view view = pending_.empty() ? bytes : std::string_view(pending_);
    if (view.size() < kIpv6HeaderSize) {
      if (bytes.empty()) break;
      const size_t n = pending_.empty() ? bytes.size() : std::min(kIpv6HeaderSize - pending_.size(), bytes.size());
      pending_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      continue;
    }
    if ((static_cast<unsigned char>(view[0]) >> 4) != 6) {
      broken_ = true;
      pending_.clear();
      return fail("tunnel: packet stream out of step");
    }
    const size_t size = packetSize(view);
    if (size > maxPacket_) {
      ++dropped_;
      // What is pending belongs to this packet: pass over the rest of it.
      skipping_ = size - pending_.size();
      pending_.clear();
      continue;
    }
    if (pending_.empty()) {
      if (bytes.size() < size) {
        pending_.assign(bytes);
        break;
      }
      onPacket(bytes.substr(0, size));
      bytes.remove_prefix(size);
      continue;
    }
    const size_t n = std::min(size - pending_.size(), bytes.size());
    pending_.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
    if (pending_.size() < size) break;  // every byte taken: the rest comes with the next read
    onPacket(pending_);
    pending_.clear();
  }
  return {};
}

}  // namespace morvane::stack
