// The tunnel's packet framing and the local proxy's preamble, on hand-made bytes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/net/proxy_preamble.hpp"
#include "device/stack/packet_splitter.hpp"

namespace morvane::stack {
namespace {

std::string packet(size_t payload, char fill) {
  std::string p(kIpv6HeaderSize + payload, fill);
  p[0] = 0x60;
  p[4] = static_cast<char>(payload >> 8);
  p[5] = static_cast<char>(payload & 0xff);
  return p;
}

std::vector<std::string> split(PacketSplitter& s, const std::string& stream, size_t chunk, Status* status = nullptr) {
  std::vector<std::string> out;
  for (size_t at = 0; at < stream.size(); at += chunk) {
    auto fed = s.feed(std::string_view(stream).substr(at, chunk), [&](std::string_view p) { out.emplace_back(p); });
    if (status) *status = fed;
    if (!fed) break;
  }
  return out;
}

// Whole packets come out in order whatever the read sizes; an oversized one is passed over and
// the stream goes on. The last packet has no payload, so a read that completes its header
// completes the packet.
TEST(PacketSplitter, CutsPacketsAcrossAnyReadSizesAndSkipsOversizedOnes) {
  const std::string a = packet(0, 'a'), b = packet(100, 'b'), big = packet(3000, 'x'), c = packet(1200, 'c'),
                    d = packet(0, 'd');
  const std::string stream = a + b + big + c + d;
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{40}, size_t{41}, size_t{1500}, stream.size()}) {
    PacketSplitter s(1500);
    Status st;
    const auto got = split(s, stream, chunk, &st);
    ASSERT_TRUE(st) << chunk;
    EXPECT_EQ(got, (std::vector<std::string>{a, b, c, d})) << "chunk " << chunk;
    EXPECT_EQ(s.dropped(), 1u);
  }
}

TEST(PacketSplitter, AWrongVersionPutsTheStreamOutOfStepForGood) {
  std::string bad = packet(10, 'z');
  bad[0] = 0x45;  // IPv4
  PacketSplitter s(1500);
  Status st;
  const auto got = split(s, packet(10, 'a') + bad + packet(10, 'b'), 4096, &st);
  EXPECT_FALSE(st);
  EXPECT_EQ(got.size(), 1u);
  EXPECT_FALSE(s.feed(packet(10, 'c'), [](std::string_view) {}));

  // Judged as soon as the header is whole, not at the next read.
  PacketSplitter headerAtReadEnd(1500);
  EXPECT_TRUE(headerAtReadEnd.feed(bad.substr(0, 39), [](std::string_view) {}));
  EXPECT_FALSE(headerAtReadEnd.feed(bad.substr(39, 1), [](std::string_view) {}));
}

TEST(ProxyPreamble, RoundTripsAndRefusesWhatIsNotAnIpv6Target) {
  auto bytes = net::encodeProxyPreamble("fd00::1", 58783);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 20u);
  EXPECT_EQ((*bytes)[16], static_cast<char>(58783 & 0xff));  // little-endian port
  auto target = net::decodeProxyPreamble(*bytes);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->port, 58783);
  EXPECT_EQ(target->address[0], 0xfd);
  EXPECT_EQ(target->address[15], 0x01);

  EXPECT_FALSE(net::encodeProxyPreamble("127.0.0.1", 80));
  EXPECT_FALSE(net::decodeProxyPreamble(bytes->substr(0, 19)));
  std::string zeroPort = *bytes;
  zeroPort[16] = zeroPort[17] = 0;
  EXPECT_FALSE(net::decodeProxyPreamble(zeroPort));
  std::string hugePort = *bytes;
  hugePort[18] = 1;
  EXPECT_FALSE(net::decodeProxyPreamble(hugePort));
}

}  // namespace
}  // namespace morvane::stack
