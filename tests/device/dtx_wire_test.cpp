#include <gtest/gtest.h>

#include "device/archive/keyed_archiver.hpp"
#include "device/dtx/frame_reader.hpp"
#include "device/dtx/reassembler.hpp"
#include "device/dtx/wire.hpp"
#include "scripted_peer.hpp"

namespace morvane::dtx {
namespace {

using morvane::testing::le32;

Result<Frame> readOne(const std::string& bytes) {
  net::BufferStream s(bytes);
  return readFrame(s);
}

TEST(DtxWire, AcknowledgementIsExactly48Bytes) {
  Header received;
  received.identifier = 9;
  received.channelCode = 1;
  received.expectsReply = true;
  const std::string expected = std::string("\x79\x5b\x3d\x1f\x20\0\0\0\0\0\x01\0\x10\0\0\0", 16) +
                               std::string("\x09\0\0\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 16) + std::string(16, '\0');
  EXPECT_EQ(encodeAck(received), expected);
}

TEST(DtxWire, SectionLengthsFollowTheArguments) {
  const std::string selector = archive::archiveString("stopLocationSimulation");
  const std::string noArgs = encodeMessage({}, kMethodInvocation, {}, selector);
  EXPECT_EQ(noArgs.size(), 32 + 16 + selector.size());
  EXPECT_EQ(noArgs.substr(12, 4), le32(16 + selector.size()));  // message length
  EXPECT_EQ(noArgs.substr(36, 4), le32(0));                     // no auxiliary section at all
  EXPECT_EQ(noArgs.substr(48), selector);

  const std::string arg = archive::archiveReal(1.5);
  const size_t n = arg.size();
  const std::string oneArg = encodeMessage({}, kMethodInvocation, {AuxBytes{arg}}, selector);
  EXPECT_EQ(oneArg.substr(12, 4), le32(16 + 28 + n + selector.size()));
  EXPECT_EQ(oneArg.substr(36, 4), le32(28 + n));                    // auxiliary length
  EXPECT_EQ(oneArg.substr(40, 4), le32(28 + n + selector.size()));  // total payload length
  EXPECT_EQ(oneArg.substr(48, 16), le32(0x1F0) + le32(0) + le32(12 + n) + le32(0));
}

// One bytes argument takes 12 bytes of entries besides its body (empty key, code, length).
TEST(DtxWire, AuxiliaryBufferSizeGrowsIn512ByteStepsAbove0x1F0) {
  const std::pair<size_t, uint32_t> cases[] = {
      {496, 0x1F0}, {497, 0x3F0}, {1008, 0x3F0}, {1009, 0x5F0}, {5012, 0x13F0}};
  for (const auto& [entries, buffer] : cases) {
    const std::string message = encodeMessage({}, kMethodInvocation, {AuxBytes{std::string(entries - 12, 'x')}}, "");
    EXPECT_EQ(message.substr(48, 4), le32(buffer)) << entries << " bytes of entries";
    EXPECT_EQ(message.substr(56, 4), le32(entries));
    auto frame = readOne(message);
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    EXPECT_EQ(std::get<Message>(*frame).arguments.size(), 1u) << "the reader goes by the entries' length";
  }
}

TEST(DtxWire, AuxiliaryEntriesRoundTrip) {
  const std::vector<AuxValue> args{std::monostate{}, AuxText{"texto"}, AuxBytes{std::string("\0\1", 2)}, uint32_t{7},
                                   int64_t{-2}};
  EXPECT_EQ(decodeAuxEntries(encodeAuxEntries(args)), args);
}

// An unknown type code or a cut entry ends the list; the pairs before it remain.
TEST(DtxWire, AuxiliaryDecodingStopsAtTheFirstBadEntry) {
  const std::string two = encodeAuxEntries({uint32_t{1}, uint32_t{2}});
  const std::string pair = two.substr(0, two.size() / 2);
  struct Case {
    const char* name;
    std::string entries;
    size_t pairs;
  };
  const Case cases[] = {
      {"unknown value code", pair + le32(10) + le32(99) + "xxxx", 1},
      {"double entry (9) is not ours", pair + le32(10) + le32(9) + std::string(8, '\0'), 1},
      {"cut u32", pair + le32(10) + le32(3) + "\1", 1},
      {"bytes longer than what is left", pair + le32(10) + le32(2) + le32(100) + "abc", 1},
      {"key without value", pair + le32(10), 1},
      {"fewer than 4 bytes left", pair + "\0\0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeAuxEntries(c.entries).size(), c.pairs) << c.name;
}

TEST(DtxWire, ReaderRejectsWrongMagicAndOversizedSections) {
  Header h;
  const std::string header = encodeHeader(h);
  auto payloadHeader = [](uint32_t aux, uint32_t total) { return le32(2) + le32(aux) + le32(total) + le32(0); };
  Header frag;
  frag.fragmentIndex = 1;
  frag.fragmentCount = 2;
  frag.messageLength = 0x10000001;
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Case cases[] = {
      {"wrong magic", std::string("\x00\x01\x02\x03", 4) + header.substr(4), "Wrong Magic: 00010203"},
      {"auxiliary size", header + payloadHeader(16, 16) + le32(0x1F0) + le32(0) + le32(0x10000001) + le32(0),
       "dtx auxiliary size 268435457 out of range (max 268435456)"},
      {"payload length", header + payloadHeader(0, 0x10000001),
       "dtx payload length 268435457 out of range (max 268435456)"},
      {"fragment length", encodeHeader(frag), "dtx fragment message length 268435457 out of range (max 268435456)"},
      {"end of stream inside the header", header.substr(0, 20), "unexpected end of stream"},
      {"payload that is not an archive", header + payloadHeader(0, 4) + "abcd", "dtx payload: bplist: too short"},
  };
  for (const auto& c : cases) {
    auto f = readOne(c.bytes);
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().text(), c.error) << c.name;
  }
}

// The biggest section we allow still reads: the limit is inclusive.
TEST(DtxWire, SizeLimitIsInclusive) {
  Header frag;
  frag.fragmentIndex = 1;
  frag.fragmentCount = 2;
  frag.messageLength = 0x10000000;
  auto f = readOne(encodeHeader(frag));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "unexpected end of stream");  // got past the check, then ran out of bytes
}

TEST(DtxWire, ExpectsReplyOnlyWhenTheWordIsExactlyOne) {
  std::string bytes = encodeMessage({}, kAck, {}, {});
  for (auto [word, expects] : {std::pair{1u, true}, {0u, false}, {3u, false}, {0x101u, false}}) {
    bytes.replace(28, 4, le32(word));
    EXPECT_EQ(decodeHeader(bytes).expectsReply, expects) << word;
  }
}

// The payload header's first word: the type in its low bits, flags above. Other clients mark a
// method invocation that waits for its reply as 0x1002; a whole-word comparison misses it. The
// header's own expects-reply word is 0 in every case, so only the type word can ask for a reply.
TEST(DtxWire, TypeWordSplitsIntoTypeAndFlags) {
  struct Case {
    uint32_t word;
    uint32_t type;
    bool wantsReply;
  };
  const Case cases[] = {
      {2, kMethodInvocation, false},
      {0x1002, kMethodInvocation, true},
      {3, kResponseWithPayload, false},
      {0x1003, kResponseWithPayload, true},
      {4, kErrorReply, false},
      {0, kAck, false},
      {0x0707, kCompressed, false},
      {0x0055, 0x55, false},
      {0x1055, 0x55, true},
  };
  for (const auto& c : cases) {
    Header h;
    h.identifier = 6;
    std::string bytes = encodeMessage(h, 0, {uint32_t{1}}, archive::archiveString("sel"));
    bytes.replace(kHeaderSize, 4, le32(c.word));
    auto f = readOne(bytes);
    ASSERT_TRUE(f) << f.error().text();
    const auto& m = std::get<Message>(*f);
    EXPECT_EQ(m.type, c.type) << std::hex << c.word;
    EXPECT_EQ(m.wantsReply(), c.wantsReply) << std::hex << c.word;
    EXPECT_EQ(m.arguments, std::vector<AuxValue>{uint32_t{1}}) << std::hex << c.word;  // the rest reads as ever
  }
}

TEST(DtxWire, FragmentsReassembleUnderTheFirstHeader) {
  Header h;
  h.identifier = 4;
  h.conversationIndex = 1;
  h.channelCode = 1;
  const std::string whole =
      encodeMessage(h, kErrorReply, {uint32_t{3}}, archive::archiveError(5, "D", std::string("desc")));
  auto pieces = splitIntoFragments(whole, 3);
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].size(), kHeaderSize);

  Reassembler r;
  std::optional<Message> done;
  for (const auto& p : pieces) {
    auto f = readOne(p);
    ASSERT_TRUE(f) << f.error().text();
    auto got = r.add(std::get<Fragment>(std::move(*f)));
    ASSERT_TRUE(got) << got.error().text();
    done = std::move(*got);
  }
  ASSERT_TRUE(done);
  EXPECT_EQ(done->header.identifier, 4u);
  EXPECT_EQ(done->header.conversationIndex, 1u);
  EXPECT_FALSE(done->header.fragmented());
  EXPECT_EQ(done->type, kErrorReply);
  EXPECT_EQ(done->arguments, std::vector<AuxValue>{uint32_t{3}});
  EXPECT_EQ(archive::formatValue(done->payload.at(0)), "desc (Error code: 5, Domain: D)");
}

TEST(DtxWire, FragmentWithoutItsFirstIsDropped) {
  Header h;
  h.identifier = 2;
  auto pieces = splitIntoFragments(encodeMessage(h, kAck, {}, {}), 2);
  Reassembler r;
  for (size_t i = 1; i < pieces.size(); ++i) {
    auto got = r.add(std::get<Fragment>(*readOne(pieces[i])));
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
}

}  // namespace
}  // namespace morvane::dtx
