// The trace's files as Wireshark's tools read them: the directory made private, every packet
// with its direction, what was written kept by a killed program, the file cut at its cap on a
// block's boundary, and the location's reals rounded in what was sent (a valid TCP checksum
// still), also when a segment's end cuts them.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <filesystem>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "device/archive/keyed_archiver.hpp"
#include "device/dtx/wire.hpp"
#include "device/trace/pcapng.hpp"
#include "device/trace/trace_files.hpp"
#include "testkit/temp_dir.hpp"
#include "testkit/tshark.hpp"

namespace morvane::trace {
namespace {

constexpr double kLat = 40.41683, kLon = -3.70379;

// An IPv6 packet from fd00::2 to fd00::1 carrying one TCP segment; the checksum is left zero.
std::string tcpPacket(std::string_view payload, uint32_t seq) {
  std::string p(60, '\0');
  p[0] = 0x60;
  p[4] = static_cast<char>((20 + payload.size()) >> 8);
  p[5] = static_cast<char>((20 + payload.size()) & 0xff);
  p[6] = 6;
  p[7] = 64;
  p[8] = p[24] = static_cast<char>(0xfd);
  p[23] = 2;
  p[39] = 1;
  p[40] = static_cast<char>(0xc3);  // source port 50000
  p[41] = 0x50;
  p[42] = static_cast<char>(0xc0);  // destination port 49152
  for (int i = 0; i < 4; ++i) p[44 + i] = static_cast<char>(seq >> (24 - 8 * i));
  p[52] = 0x50;  // 20-byte header
  p[53] = 0x18;  // PSH, ACK
  p[54] = p[55] = static_cast<char>(0xff);
  return p + std::string(payload);
}

std::string locationMessage() {
  dtx::Header h{.identifier = 1, .channelCode = 1, .expectsReply = true};
  return dtx::encodeMessage(h, dtx::kMethodInvocation,
                            {dtx::AuxBytes{archive::archiveReal(kLat)}, dtx::AuxBytes{archive::archiveReal(kLon)}},
                            archive::archiveString("simulateLocationWithLatitude:longitude:"));
}

std::string bigEndian(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(bits >> (56 - 8 * i));
  return out;
}

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

class TraceFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(tsharkPath().empty()) << "tshark is not on PATH: run scripts/setup"; }

  std::unique_ptr<TraceFiles> open(Precision precision, uint64_t cap = kTraceFileCap, const std::string& where = "") {
    auto files = TraceFiles::open(where.empty() ? dir : where, precision, cap);
    EXPECT_TRUE(files) << files.error().text();
    return files ? std::move(*files) : nullptr;
  }

  // One line of tab-separated `fields` per packet, as tshark reads the file.
  std::vector<std::string> fields(const TraceFiles& files, std::vector<std::string> names) {
    std::vector<std::string> args{"-o", "tcp.check_checksum:TRUE", "-T", "fields"};
    for (auto& n : names) args.insert(args.end(), {"-e", std::move(n)});
    auto lines = tsharkLines(files.packetPath(), args, tmp.path() + "/tshark.out");
    EXPECT_TRUE(lines) << "tshark could not read " << files.packetPath();
    return lines.value_or(std::vector<std::string>{});
  }

  TempDir tmp;
  const std::string dir = tmp.path() + "/new/trace";
};

TEST_F(TraceFilesTest, WiresharkReadsEveryPacketWithItsDirection) {
  auto files = open(Precision::full);
  ASSERT_TRUE(files);
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(files->packetPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Lengths that need no padding and each of the three that do.
  files->packet(Direction::toDevice, tcpPacket("", 1));
  files->packet(Direction::fromDevice, tcpPacket("a", 1));
  files->packet(Direction::toDevice, tcpPacket("ab", 2));
  files->packet(Direction::fromDevice, tcpPacket("abc", 2));
  files->drain();
  EXPECT_EQ(fields(*files, {"frame.len", "frame.packet_flags_direction", "ipv6.dst", "tcp.dstport"}),
            (std::vector<std::string>{"60\t0x00000002\tfd00::1\t49152", "61\t0x00000001\tfd00::1\t49152",
                                      "62\t0x00000002\tfd00::1\t49152", "63\t0x00000001\tfd00::1\t49152"}));
}

TEST_F(TraceFilesTest, AKilledProgramLeavesWhatWasWritten) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto files = TraceFiles::open(dir, Precision::full);
    if (!files) ::_exit(1);
    for (uint32_t seq = 1; seq <= 3; ++seq) (*files)->packet(Direction::toDevice, tcpPacket("abc", seq));
    (*files)->drain();
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not open the trace";
  std::string pcap;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".pcapng") pcap = entry.path().string();
  auto lines = tsharkLines(pcap, {"-T", "fields", "-e", "tcp.seq_raw"}, tmp.path() + "/tshark.out");
  ASSERT_TRUE(lines) << "tshark could not read " << pcap;
  EXPECT_EQ(*lines, (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(TraceFilesTest, StopsAtTheCapOnABlockBoundary) {
  const std::string packet = tcpPacket(std::string(100, 'x'), 1);
  const uint64_t block = enhancedPacketBlock(packet, 0, Direction::toDevice).size();
  auto files = open(Precision::full, pcapngPreamble().size() + 2 * block + block / 2);
  ASSERT_TRUE(files);
  for (int i = 0; i < 5; ++i) files->packet(Direction::toDevice, packet);
  files->drain();
  EXPECT_EQ(fields(*files, {"frame.len"}).size(), 2u);
}

TEST_F(TraceFilesTest, RoundsTheLocationInWhatIsSent) {
  const std::string message = locationMessage();
  const size_t latAt = message.find(bigEndian(kLat));
  ASSERT_NE(latAt, std::string::npos);

  struct Case {
    const char* name;
    Precision precision;
    Direction dir;
    std::vector<size_t> cuts;  // where the message is split into segments
    bool latRounded;           // false: the halves of the cut latitude are zeroed
  };
  const std::vector<Case> cases = {
      {"one segment", Precision::rounded, Direction::toDevice, {}, true},
      {"cut inside the null", Precision::rounded, Direction::toDevice, {latAt - 4}, true},
      {"cut just before the real", Precision::rounded, Direction::toDevice, {latAt}, true},
      {"cut inside the real", Precision::rounded, Direction::toDevice, {latAt + 3}, false},
      {"kept in full", Precision::full, Direction::toDevice, {}, false},
      {"what the device sends", Precision::rounded, Direction::fromDevice, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = open(c.precision, kTraceFileCap, tmp.path() + "/" + c.name);
    ASSERT_TRUE(files);
    std::vector<std::string> segments;
    size_t from = 0;
    for (size_t end : c.cuts) {
      segments.push_back(message.substr(from, end - from));
      from = end;
    }
    segments.push_back(message.substr(from));
    uint32_t seq = 1000;
    for (const auto& segment : segments) {
      files->packet(c.dir, tcpPacket(segment, seq));
      seq += static_cast<uint32_t>(segment.size());
    }
    files->drain();
    const auto lines = fields(*files, {"tcp.checksum.status", "tcp.payload"});
    ASSERT_EQ(lines.size(), segments.size());
    std::string payloads;
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string payload = lines[i].substr(lines[i].find('\t') + 1);
      // The segments are made with a zero checksum: one that was changed has a good one.
      EXPECT_EQ(lines[i].substr(0, 2), payload != hex(segments[i]) ? "1\t" : "0\t") << i;
      payloads += payload;
    }
    auto has = [&](double v) { return payloads.find(hex(bigEndian(v))) != std::string::npos; };
    const bool exactKept = c.precision == Precision::full || c.dir == Direction::fromDevice;
    EXPECT_EQ(has(kLat), exactKept);
    EXPECT_EQ(has(kLon), exactKept);
    // Nor the low half of an exact real, which with the rounded value would give the rest.
    EXPECT_EQ(payloads.find(hex(bigEndian(kLat).substr(4))) != std::string::npos, exactKept);
    if (!exactKept) {
      EXPECT_EQ(has(40.417), c.latRounded);
      EXPECT_TRUE(has(-3.704));
    }
  }
}

TEST(TraceFilesOpen, ARunInTheSameSecondGetsFilesOfItsOwn) {
  TempDir tmp;
  auto first = TraceFiles::open(tmp.path(), Precision::rounded);
  auto second = TraceFiles::open(tmp.path(), Precision::rounded);
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->packetPath(), (*second)->packetPath());
  EXPECT_NE((*first)->dtxPath(), (*second)->dtxPath());
}

TEST(TraceFilesOpen, FailsWhereNothingCanBeWritten) {
  TempDir tmp;
  ASSERT_TRUE(writeFileAtomic(tmp.path() + "/file", "x"));
  EXPECT_FALSE(TraceFiles::open(tmp.path() + "/file/trace", Precision::rounded));
}

}  // namespace
}  // namespace morvane::trace
