// `morvane -sim -trace DIR` as a user would send it to us: the packet trace shows the tunnel's
// service discovery and the hub connection that carried the location call, with the
// coordinates rounded (exact with -trace-full) as the DTX log's line for the call shows them;
// a directory that cannot be written stops the start.

#include <gtest/gtest.h>
#include <signal.h>

#include <bit>
#include <filesystem>

#include <fmt/format.h>

#include "app_fixture.hpp"
#include "base/fs.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"
#include "testkit/tshark.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr double kTraceLat = 48.85837, kTraceLon = 2.29448;

std::string hexOf(double v) {
  const auto bits = std::bit_cast<uint64_t>(v);
  return fmt::format("{:016x}", bits);
}

// The value after `key=` in `line`, up to the next blank.
std::string attribute(const std::string& line, const std::string& key) {
  const size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return line.substr(from, line.find(' ', from) - from);
}

// The one file in `dir` whose name starts with `prefix`, or "".
std::string fileStartingWith(const std::string& dir, const std::string& prefix) {
  std::string found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      if (!found.empty()) return "";
      found = entry.path().string();
    }
  }
  return found;
}

class TraceAppTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_FALSE(tsharkPath().empty()) << "tshark is not on PATH: run scripts/setup";
  }

  std::vector<std::string> tshark(const std::string& pcap, const std::string& filter,
                                  const std::vector<std::string>& fields) {
    std::vector<std::string> args{"-o", "tcp.check_checksum:TRUE", "-Y", filter, "-T", "fields"};
    for (const auto& f : fields) args.insert(args.end(), {"-e", f});
    auto lines = tsharkLines(pcap, args, tmp.path() + "/tshark.out");
    EXPECT_TRUE(lines) << "tshark could not read " << pcap;
    return lines.value_or(std::vector<std::string>{});
  }
};

TEST_F(TraceAppTest, TraceShowsTheTunnelAndTheLocationCall) {
  struct Case {
    const char* name;
    std::vector<std::string> flags;
    double lat, lon;  // as the traces show the location
    std::string dtxArguments;
  };
  const std::vector<Case> cases = {
      {"rounded", {}, 48.858, 2.294, "args=[48.858, 2.294]"},
      {"full", {"-trace-full"}, kTraceLat, kTraceLon, "args=[48.85837, 2.29448]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp.path() + "/trace-" + c.name;
    std::vector<std::string> flags{"-trace", dir};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    SimApp app(port, env(tmp.path() + "/state-" + c.name), "morvane", flags);
    ASSERT_TRUE(app.ready()) << app.process().output();
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s.value("connected", false); }, kConnectLimit))
        << app.process().output();
    const std::string opened = app.process().lineWith("msg=\"tunel abierto\"");
    const std::string device = attribute(opened, "address"), rsd = attribute(opened, "rsd");

    auto set = http::request("POST", fmt::format("127.0.0.1:{}", port), "/api/location",
                             fmt::format(R"({{"lat":{},"lon":{}}})", kTraceLat, kTraceLon), kConnectLimit);
    ASSERT_TRUE(set) << set.error().text();
    ASSERT_EQ(set->status, 200) << set->body;
    ASSERT_FALSE(app.records("locations", 1, kConnectLimit).empty());
    app.process().signal(SIGTERM);
    ASSERT_EQ(app.process().wait(kExitLimit), 0) << app.process().output();

    const std::string pcap = fileStartingWith(dir, "tunnel-"), log = fileStartingWith(dir, "dtx-");
    ASSERT_TRUE(pcap.ends_with(".pcapng") && log.ends_with(".log")) << pcap << " " << log;

    const std::string toDevice = "ipv6.dst == " + device + " && tcp.flags.syn == 1 && tcp.flags.ack == 0";
    EXPECT_FALSE(tshark(pcap, toDevice + " && tcp.dstport == " + rsd, {"frame.number"}).empty())
        << "no connection to service discovery";
    EXPECT_FALSE(
        tshark(pcap, "tcp.dstport == " + rsd + " && frame contains \"PRI * HTTP/2.0\"", {"frame.number"}).empty())
        << "service discovery's HTTP/2 is not in the trace";

    const auto calls = tshark(pcap, "frame contains \"simulateLocationWithLatitude:longitude:\"",
                              {"tcp.dstport", "tcp.checksum.status", "tcp.payload"});
    ASSERT_FALSE(calls.empty());
    for (const auto& call : calls) {
      const std::string hub = call.substr(0, call.find('\t'));
      EXPECT_NE(hub, rsd);
      EXPECT_FALSE(tshark(pcap, toDevice + " && tcp.dstport == " + hub, {"frame.number"}).empty())
          << "no connection to the hub on " << hub;
      EXPECT_NE(call.find("\t1\t"), std::string::npos) << "a bad TCP checksum: " << call;
      EXPECT_NE(call.find(hexOf(c.lat)), std::string::npos) << call;
      EXPECT_NE(call.find(hexOf(c.lon)), std::string::npos) << call;
    }

    auto lines = readFile(log);
    ASSERT_TRUE(lines);
    EXPECT_NE(lines->find("-> canal=1 id=1 conv=0 respuesta=1"), std::string::npos) << *lines;
    EXPECT_NE(lines->find("selector=simulateLocationWithLatitude:longitude: " + c.dtxArguments), std::string::npos)
        << *lines;
  }
}

TEST_F(TraceAppTest, UnwritableDirectoryStopsTheStart) {
  ASSERT_TRUE(writeFileAtomic(tmp.path() + "/file", "x"));
  auto app = start({"-no-open", "-port", std::to_string(port), "-trace", tmp.path() + "/file/trace"});
  EXPECT_EQ(app->wait(kExitLimit), 1);
  // The exit can be seen before the reader has stored the last lines.
  EXPECT_TRUE(app->waitForEnd(kExitLimit)) << app->output();
  EXPECT_NE(app->lineWith("no se pudo crear la traza").find("-trace"), std::string::npos) << app->output();
}

}  // namespace
}  // namespace morvane
