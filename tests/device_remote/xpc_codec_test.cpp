// The XPC object encoding, checked against hand-made wire bytes both ways.
#include <gtest/gtest.h>

#include "device/remote/xpc_codec.hpp"
#include "hex.hpp"

namespace morvane::xpc {
namespace {

using testing::hex;

// Runs tables of named cases through encode and decode. Each well-formed case pairs a value with
// bytes written out by hand, so a mistake shared by both functions cannot hide behind a round
// trip. Malformed input goes to decode alone and must fail with an exact text. The nesting test
// has no fixed bytes: it feeds encode's output to decode, so it leans on the known array layout.
struct WireCase {
  const char* name;
  Value value;
  std::string bytes;
};

// Fifteen zero bytes and one set byte at the end, so a reversed or shifted uuid shows up in the
// encoding.
Uuid uuidEndingIn(uint8_t last) {
  Uuid u{};
  u[15] = last;
  return u;
}

// Words are little-endian. A string's length counts its NUL but not the padding to 4 bytes: "abcd"
// has length 5 and takes 8 bytes. A container's length starts at its count word: the two-element
// array has 4 + 12 + 12 = 28, or 0x1c.
std::vector<WireCase> wireCases() {
  Dictionary handshake;
  handshake.add("MessageType", "Handshake");
  Dictionary keys;  // keys of 3, 4 and 7 characters: no padding, 3 bytes, 0 bytes after the NUL
  keys.add("abc", Null{}).add("abcd", Null{}).add("abcdefg", Null{});
  return {
      {"null", Null{}, hex("00 10 00 00")},
      {"true", true, hex("00 20 00 00 01 00 00 00")},
      {"false", false, hex("00 20 00 00 00 00 00 00")},
      {"int64 -2", int64_t{-2}, hex("00 30 00 00 fe ff ff ff ff ff ff ff")},
      {"uint64 7", uint64_t{7}, hex("00 40 00 00 07 00 00 00 00 00 00 00")},
      {"double 1.5", 1.5, hex("00 50 00 00 00 00 00 00 00 00 f8 3f")},
      {"date", Date{1'000'000'000}, hex("00 70 00 00 00 ca 9a 3b 00 00 00 00")},
      {"data empty", Data{""}, hex("00 80 00 00 00 00 00 00")},
      {"data 1 byte", Data{"\x01"}, hex("00 80 00 00 01 00 00 00 01 00 00 00")},
      {"data 3 bytes", Data{"\x01\x02\x03"}, hex("00 80 00 00 03 00 00 00 01 02 03 00")},
      {"data 4 bytes", Data{"\x01\x02\x03\x04"}, hex("00 80 00 00 04 00 00 00 01 02 03 04")},
      {"string abc", "abc", hex("00 90 00 00 04 00 00 00 61 62 63 00")},
      {"string abcd", "abcd", hex("00 90 00 00 05 00 00 00 61 62 63 64 00 00 00 00")},
      {"string empty", "", hex("00 90 00 00 01 00 00 00 00 00 00 00")},
      {"uuid", uuidEndingIn(1), hex("00 a0 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01")},
      {"empty array", Array{}, hex("00 e0 00 00 04 00 00 00 00 00 00 00")},
      {"array", Array({uint64_t{1}, "x"}),
       hex("00 e0 00 00 1c 00 00 00 02 00 00 00 00 40 00 00 01 00 00 00 00 00 00 00 00 90 00 00 02 00 00 00 78 00 00 "
           "00")},
      {"empty dictionary", Dictionary{}, hex("00 f0 00 00 04 00 00 00 00 00 00 00")},
      {"dictionary", handshake,
       hex("00 f0 00 00 24 00 00 00 01 00 00 00 4d 65 73 73 61 67 65 54 79 70 65 00"
           "00 90 00 00 0a 00 00 00 48 61 6e 64 73 68 61 6b 65 00 00 00")},
      {"key padding", keys,
       hex("00 f0 00 00 24 00 00 00 03 00 00 00"
           "61 62 63 00  00 10 00 00"
           "61 62 63 64 00 00 00 00  00 10 00 00"
           "61 62 63 64 65 66 67 00  00 10 00 00")},
  };
}

TEST(XpcCodec, EncodesAndDecodesKnownWireBytes) {
  for (const WireCase& c : wireCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.bytes);
    auto decoded = decode(c.bytes);
    // Ends the whole test, not just this case, because the next line dereferences the result.
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(*decoded, c.value);
  }
}

TEST(XpcCodec, RejectsMalformedObjects) {
  struct BadCase {
    const char* name;
    std::string bytes;
    const char* error;
  };
  // Lengths are checked against the enclosing container as well as the input. The array case has
  // length 4, which covers just its count, so the two nulls that follow lie outside it and the
  // object is truncated.
  const BadCase cases[] = {
      {"empty input", "", "xpc: truncated object"},
      {"short uint64", hex("00 40 00 00 07 00 00 00"), "xpc: truncated object"},
      {"string past the end", hex("00 90 00 00 08 00 00 00 61 62 63 00"), "xpc: truncated object"},
      {"string without NUL", hex("00 90 00 00 04 00 00 00 61 62 63 64"), "xpc: string without its terminating NUL"},
      {"zero-length string", hex("00 90 00 00 00 00 00 00"), "xpc: string without its terminating NUL"},
      {"pointer type", hex("00 60 00 00 00 00 00 00 00 00 00 00"), "xpc: unknown type 0x6000"},
      {"unknown type inside a dictionary", hex("00 f0 00 00 0c 00 00 00 01 00 00 00 6b 00 00 00 99 99 00 00"),
       "xpc: unknown type 0x9999"},
      {"array count beyond its length", hex("00 e0 00 00 04 00 00 00 02 00 00 00 00 10 00 00 00 10 00 00"),
       "xpc: truncated object"},
      {"dictionary length past the end", hex("00 f0 00 00 40 00 00 00 00 00 00 00"), "xpc: truncated object"},
      {"key without NUL", hex("00 f0 00 00 08 00 00 00 01 00 00 00 6b 6b 6b 6b"), "xpc: truncated object"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode(c.bytes);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().text(), c.error);
  }
}

// The innermost empty array counts as a level, so depth 3 wraps it twice. A depth below 1 still
// gives one empty array.
Value nestedArrays(int depth) {
  Value v = Array{};
  for (int i = 1; i < depth; ++i) v = Array({std::move(v)});
  return v;
}

TEST(XpcCodec, NestingIsBounded) {
  EXPECT_TRUE(decode(encode(nestedArrays(kMaxDepth))));
  // encode must still write this one level too many, since the refusal is expected from decode.
  // The text below spells out 64, so it changes along with kMaxDepth.
  auto tooDeep = decode(encode(nestedArrays(kMaxDepth + 1)));
  ASSERT_FALSE(tooDeep);
  EXPECT_EQ(tooDeep.error().text(), "xpc: nesting deeper than 64");
}

}  // namespace
}  // namespace morvane::xpc
