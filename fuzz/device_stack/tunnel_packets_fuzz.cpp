// The tunnel's packet reader on arbitrary device bytes. The first byte picks the read size and
// the second the link's MTU; the rest is the stream. Every packet that comes out must be a whole
// IPv6 packet within the MTU, and the packets must not depend on how the stream was cut.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "device/stack/packet_splitter.hpp"

using morvane::stack::kIpv6HeaderSize;
using morvane::stack::PacketSplitter;

namespace {

struct Outcome {
  std::vector<std::string> packets;
  bool broken = false;
};

Outcome run(std::string_view stream, size_t chunk, size_t mtu) {
  PacketSplitter splitter(mtu);
  Outcome out;
  for (size_t at = 0; at < stream.size() && !out.broken; at += chunk) {
    auto fed = splitter.feed(stream.substr(at, chunk), [&](std::string_view p) {
      const size_t announced = kIpv6HeaderSize + (static_cast<size_t>(static_cast<unsigned char>(p[4])) << 8 |
                                                  static_cast<unsigned char>(p[5]));
      if (p.size() != announced || p.size() > mtu || (static_cast<unsigned char>(p[0]) >> 4) != 6) std::abort();
      out.packets.emplace_back(p);
    });
    out.broken = !fed.has_value();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t chunk = 1 + data[0];
  const size_t mtu = 1280 + static_cast<size_t>(data[1]) * 16;
  const std::string_view stream(reinterpret_cast<const char*>(data + 2), size - 2);
  const Outcome cut = run(stream, chunk, mtu);
  const Outcome whole = run(stream, stream.size() + 1, mtu);
  if (cut.packets != whole.packets || cut.broken != whole.broken) std::abort();
  return 0;
}
