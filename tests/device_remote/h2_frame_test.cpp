// HTTP/2 framing: the client's opening bytes exactly, and the frame reader on pieces, oversized
// frames and padding.
#include <gtest/gtest.h>

#include "device/remote/h2_frame.hpp"
#include "device/remote/opening.hpp"
#include "hex.hpp"

namespace morvane::h2 {
namespace {

using testing::hex;

TEST(H2Frames, ClientOpeningMatchesItsKnownBytes) {
  const std::string expected =
      hex("50 52 49 20 2a 20 48 54 54 50 2f 32 2e 30 0d 0a 0d 0a 53 4d 0d 0a 0d 0a"
          "00 00 0c 04 00 00 00 00 00   00 03 00 00 00 64   00 04 00 10 00 00"
          "00 00 04 08 00 00 00 00 00   00 0f 00 01"
          "00 00 00 01 04 00 00 00 01"
          "00 00 2c 00 00 00 00 00 01"
          "92 0b b0 29  01 00 00 00  14 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
          "42 37 13 42  05 00 00 00  00 f0 00 00  04 00 00 00  00 00 00 00"
          "00 00 00 01 04 00 00 00 03"
          "00 00 18 00 00 00 00 00 01"
          "92 0b b0 29  01 02 00 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00"
          "00 00 18 00 00 00 00 00 03"
          "92 0b b0 29  01 00 40 00  00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00");
  ASSERT_EQ(expected.size(), 195u);
  EXPECT_EQ(remote::clientOpening(), expected);
}

TEST(H2Frames, ReaderYieldsFramesFedOneByteAtATime) {
  const std::string big(kMaxFramePayload + 10, 'x');
  const std::string stream = encodeFrame(kSettings, kFlagAck, 0, {}) + dataFrames(3, big) + goAwayFrame(3, 5);
  FrameReader reader;
  std::vector<Frame> frames;
  for (char c : stream) {
    reader.append(std::string_view(&c, 1));
    auto f = reader.next();
    ASSERT_TRUE(f);
    if (*f) frames.push_back(std::move(**f));
  }
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].type, kSettings);
  EXPECT_EQ(frames[0].flags, kFlagAck);
  EXPECT_EQ(frames[1].payload.size(), kMaxFramePayload);  // large data is split at the frame limit
  EXPECT_EQ(frames[1].stream, 3u);
  EXPECT_EQ(frames[1].payload + frames[2].payload, big);
  EXPECT_EQ(frames[3].type, kGoAway);
  EXPECT_EQ(errorCode(frames[3]), 5u);
}

TEST(H2Frames, ReaderRejectsFramesAboveTheMaximumSize) {
  FrameReader reader;
  reader.append("HTTP/1.1 400 Bad Request\r\n");  // what a plain web server would answer
  auto f = reader.next();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().text(), "http2: frame of 4740180 bytes exceeds the maximum frame size");
}

TEST(H2Frames, PaddedDataLosesItsPadding) {
  Frame padded{kData, kFlagPadded, 1, hex("02 61 62 00 00")};
  EXPECT_EQ(dataContent(padded), "ab");
  Frame impossible{kData, kFlagPadded, 1, hex("05 61 62")};
  EXPECT_FALSE(dataContent(impossible));
  Frame shortReset{kRstStream, 0, 1, hex("00 00")};
  EXPECT_FALSE(errorCode(shortReset));
}

}  // namespace
}  // namespace morvane::h2
