// RemoteXPC message wrappers: known messages byte for byte, and cutting messages out of a
// stream's bytes however they arrive.
#include <gtest/gtest.h>

#include "device/remote/h2_frame.hpp"
#include "device/remote/opening.hpp"
#include "device/remote/xpc_message.hpp"
#include "hex.hpp"

namespace morvane::xpc {
namespace {

using testing::hex;

// Compares whole messages with bytes laid out by hand, then feeds a MessageReader good and corrupt
// streams. A message is a 24-byte header (magic, flags, 64-bit body size, 64-bit id), followed,
// when there is a body, by an 8-byte payload header and one encoded object. The reader tests use
// append, then next, whose result is an error, a message, or empty when more bytes are needed.
const std::string kEmptyDictMessage =
    hex("92 0b b0 29  01 00 00 00  14 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
        "42 37 13 42  05 00 00 00  00 f0 00 00  04 00 00 00  00 00 00 00");

TEST(XpcMessage, EncodesTheOpeningEmptyDictionary) {
  EXPECT_EQ(encodeMessage(Message{kFlagAlwaysSet, 0, Dictionary{}}), kEmptyDictMessage);
  // Without a body the size is 0 and the payload header is left out too; an empty dictionary still
  // takes 8 + 12 = 20 bytes.
  EXPECT_EQ(encodeMessage(Message{kFlagAlwaysSet | kFlagInitHandshake, 0, std::nullopt}),
            hex("92 0b b0 29  01 00 40 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"));
}

TEST(XpcMessage, HostAnnounceMatchesItsKnownBytes) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs inside the literals; a plain literal would be cut at the first
  // one.
  const std::string message = hex("92 0b b0 29 01 01 00 00 f0 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"
                                  "42 37 13 42 05 00 00 00 00 f0 00 00 e0 00 00 00 05 00 00 00") +
                              "MessageType\0"s + hex("00 90 00 00 0a 00 00 00") + "Handshake\0\0\0"s +
                              "MessagingProtocolVersion\0\0\0\0"s + hex("00 40 00 00 07 00 00 00 00 00 00 00") +  //
                              "UUID\0\0\0\0"s + hex("00 a0 00 00 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff") +
                              "Properties\0\0"s + hex("00 f0 00 00 4c 00 00 00 02 00 00 00") +  //
                              "RemoteXPCVersionFlags\0\0\0"s + hex("00 40 00 00 06 00 00 00 00 00 00 01") +
                              "SensitivePropertiesVisible\0\0"s + hex("00 20 00 00 01 00 00 00") +  //
                              "Services\0\0\0\0"s + hex("00 f0 00 00 04 00 00 00 00 00 00 00");
  // Guards the hand-made bytes themselves: 24 of header plus the stated body size 0xf0 (240) make
  // 264.
  ASSERT_EQ(message.size(), 264u);
  const Uuid host = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The nine bytes in front are an HTTP/2 DATA frame header for stream 1. Its length is
  // big-endian, unlike the message fields: 00 01 08 is 264.
  EXPECT_EQ(remote::hostAnnounce(host), hex("00 01 08 00 00 00 00 00 01") + message);
}

TEST(XpcMessage, ReaderCutsMessagesHoweverTheBytesArrive) {
  Dictionary body;
  body.add("MessageType", "Handshake");
  const std::string first = encodeMessage(Message{kFlagAlwaysSet | kFlagDataPresent, 7, body});
  const std::string second = encodeMessage(Message{kFlagAlwaysSet, 8, std::nullopt});
  const std::string stream = first + second;

  // Both ends are included, so one part may be empty. The messages take 76 and 24 bytes: split 10
  // cuts the first header, 76 falls between the messages and 80 cuts the second header.
  for (size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(split);
    MessageReader reader;
    std::vector<Message> got;
    for (std::string_view part : {std::string_view(stream).substr(0, split), std::string_view(stream).substr(split)}) {
      reader.append(part);
      // Drains the reader after each part, since one part can complete both messages, as at split
      // 0.
      for (;;) {
        auto m = reader.next();
        ASSERT_TRUE(m) << m.error().text();
        if (!*m) break;
        got.push_back(std::move(**m));
      }
    }
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].id, 7u);
    EXPECT_EQ(got[0].flags, kFlagAlwaysSet | kFlagDataPresent);
    EXPECT_EQ(got[0].body, Value(body));
    EXPECT_EQ(got[1].id, 8u);
    EXPECT_FALSE(got[1].body);
  }
}

TEST(XpcMessage, ReaderRejectsCorruptStreams) {
  struct BadCase {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // The oversized case supplies just a header, so the size must be refused before any body
  // arrives. The truncated case does hold its full 12 bytes, 8 of payload header and 4 of object,
  // so the fault lies in the object and waiting would not help.
  const BadCase cases[] = {
      {"bad magic", hex("93 0b b0 29  01 00 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"),
       "xpc: bad message magic 0x29b00b93"},
      {"size above the limit", hex("92 0b b0 29  01 00 00 00  01 00 00 01 00 00 00 00  00 00 00 00 00 00 00 00"),
       "xpc: message of 16777217 bytes is too large"},
      {"body without payload header",
       hex("92 0b b0 29  01 00 00 00  04 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  00 10 00 00"),
       "xpc: message payload without its header"},
      {"truncated body",
       hex("92 0b b0 29  01 00 00 00  0c 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  42 37 13 42 05 00 00 00 00 40 "
           "00 00"),
       "xpc: truncated object"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    MessageReader reader;
    reader.append(c.bytes);
    auto m = reader.next();
    // An empty success, meaning more bytes are needed, would fail here as well.
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().text(), c.error);
  }
}

}  // namespace
}  // namespace morvane::xpc
