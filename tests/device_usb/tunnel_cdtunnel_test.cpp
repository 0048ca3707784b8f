// The CDTunnel framing and the handshake answer, over a scripted byte stream.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "base/socket.hpp"
#include "device/usb/tunnel/cdtunnel.hpp"

namespace morvane::device {
namespace {

// Serves a fixed byte string through readExact, remembering how far the reader got.
struct ScriptedStream {
  explicit ScriptedStream(std::string b) : bytes(std::move(b)) {}
  std::string bytes;
  size_t pos = 0;
  std::string written;

  // Copies all of size or fails with kErrEOF and leaves pos where it was. As pos never passes the
  // end of bytes, the unsigned subtraction cannot wrap.
  Status readExact(char* buf, size_t size) {
    if (bytes.size() - pos < size) return fail(kErrEOF);
    std::memcpy(buf, bytes.data() + pos, size);
    pos += size;
    return {};
  }
  // The lambda captures this, so the stream must outlive it, and its copies all advance the same
  // pos.
  auto reader() {
    return [this](char* buf, size_t size) { return readExact(buf, size); };
  }
};

// Builds the frame by hand, so expected bytes do not come from the encoder under test. The length
// follows the magic with its high byte first: 300 bytes give 0x01 0x2c. Bodies must stay within
// 65535 bytes, as the casts drop higher bits.
std::string framed(const std::string& body) {
  std::string out = "CDTunnel";
  out.push_back(static_cast<char>(body.size() >> 8));
  out.push_back(static_cast<char>(body.size() & 0xff));
  return out + body;
}

const char* kAnswer =
    R"({"clientParameters":{"address":"fd12:3456:789a::2","mtu":16000,"netmask":"ffff:ffff:ffff:ffff::"},)"
    R"("serverAddress":"fd12:3456:789a::1","serverRSDPort":50432,"type":"serverHandshakeResponse"})";

TEST(CdTunnelTest, HandshakeSendsTheRequestAndReadsExactlyTheAnswer) {
  // The escape stops at 60 because p is no hex digit. The tail thus starts with byte 0x60, whose
  // high nibble 6 is the version in an IPv6 header.
  ScriptedStream stream(framed(kAnswer) + "\x60packet bytes");
  auto params = cdTunnelHandshake(
      [&](std::string_view data) -> Status {
        // Appending lets the request arrive in one write or several.
        stream.written += data;
        return {};
      },
      stream.reader());
  ASSERT_TRUE(params.has_value()) << params.error().text();
  EXPECT_EQ(stream.written, framed(R"({"type":"clientHandshakeRequest","mtu":16000})"));
  EXPECT_EQ(params->serverAddress, "fd12:3456:789a::1");
  EXPECT_EQ(params->rsdPort, 50432);
  EXPECT_EQ(params->clientAddress, "fd12:3456:789a::2");
  EXPECT_EQ(params->netmask, "ffff:ffff:ffff:ffff::");
  EXPECT_EQ(params->mtu, 16000u);
  // What follows the answer is the packet stream and stays unread.
  EXPECT_EQ(stream.pos, framed(kAnswer).size());
}

TEST(CdTunnelTest, LengthIsBigEndianSixteenBits) {
  // A body of 256 bytes or more is where a one-byte length goes wrong.
  JsonValue body{{"serverAddress", std::string(300, 'a')}, {"serverRSDPort", 1}};
  auto encoded = encodeCdTunnel(body);
  ASSERT_TRUE(encoded.has_value());
  size_t size = body.dump().size();
  ASSERT_GE(size, 256u);
  // The length sits right after the eight bytes of magic. In compact form this body has 338 bytes,
  // which is 0x01 then 0x52.
  EXPECT_EQ(static_cast<unsigned char>((*encoded)[8]), size >> 8);
  EXPECT_EQ(static_cast<unsigned char>((*encoded)[9]), size & 0xff);

  ScriptedStream stream(*encoded);
  auto read = readCdTunnel(stream.reader());
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_EQ(parseHandshakeResponse(*read)->serverAddress, std::string(300, 'a'));

  // 70000 characters do not fit a 16-bit length, whose maximum is 65535, so encoding must fail
  // rather than send a shortened length.
  EXPECT_FALSE(encodeCdTunnel(JsonValue{{"x", std::string(70000, 'b')}}).has_value());
}

TEST(CdTunnelTest, BadAnswersAreErrors) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string good = framed(kAnswer);
  // The first three cases break the frame itself: the magic differs in its last letter, the length
  // announces one byte more than follows, or the input ends inside the header. The rest are well
  // framed and must be refused for their content.
  const Case cases[] = {
      {"wrong magic", "CDTunnef" + good.substr(8)},
      {"truncated body", good.substr(0, good.size() - 1)},
      {"truncated header", good.substr(0, 5)},
      {"not JSON", framed("{not json")},
      {"not an object", framed("[1,2]")},
      {"no address", framed(R"({"serverRSDPort":50432})")},
      {"port as text", framed(R"({"serverAddress":"fd00::1","serverRSDPort":"50432"})")},
      {"port too large", framed(R"({"serverAddress":"fd00::1","serverRSDPort":70000})")},
      {"port zero", framed(R"({"serverAddress":"fd00::1","serverRSDPort":0})")},
      {"negative port", framed(R"({"serverAddress":"fd00::1","serverRSDPort":-1})")},
  };
  for (const auto& c : cases) {
    ScriptedStream stream(c.bytes);
    // The writer accepts and discards the request, so a failure can only come from the answer.
    auto params = cdTunnelHandshake([](std::string_view) -> Status { return {}; }, stream.reader());
    EXPECT_FALSE(params.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace morvane::device
