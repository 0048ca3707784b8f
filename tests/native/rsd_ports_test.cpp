/*
 * Tests the port search in three layers: splitting one endpoint text, picking ports out of nettop
 * output, and running the tool. The first two work on literals. The last runs a shell script
 * written to a temporary directory in place of nettop, so the results do not depend on the
 * connections of the machine.
 */
#include "native/rsd_ports.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::native {
namespace {

using namespace std::chrono_literals;

IPAddress ip(const char* text) { return parseIPAddress(text).value(); }

TEST(SplitEndpoint, SeparatesHostAndPortAsTheToolWritesThem) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"fd00::2.853", "fd00::2", 853},          // several colons: the port follows the last dot
      {"192.0.2.7:853", "192.0.2.7", 853},      // one colon
      {"192.0.2.7.853", "192.0.2.7", 853},
      {"fe80::1%utun4.853", "fe80::1", 853},    // the zone is dropped
      {"::ffff:192.0.2.7.62078", "192.0.2.7", 62078},
      {"fd00::2.70000", "fd00::2", 70000},      // no range check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto split = splitEndpoint(c.text);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->address, ip(c.host));
    EXPECT_EQ(split->port, c.port);
  }
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero byte inside the last text, which as a C string would end at
  // "fd00::2". A host name is refused, and so are signs in the port.
  for (std::string_view bad : {"fd00::2"sv, "192.0.2.7.http"sv, "192.0.2.7:"sv, "host.example.853"sv, "*.*"sv, ""sv,
                               "fd00::2.+-1"sv, "fd00::2\0junk.853"sv})
    EXPECT_FALSE(splitEndpoint(bad)) << bad;
}

// Each row is a complete output. A process line opens a block, and the connections below it belong
// to that process until another process line or a blank line.
TEST(ParseNettop, KeepsRemotedsEstablishedConnectionsToTheDevice) {
  struct Case {
    const char* name;
    const char* output;
    // Sorted by number and not by position: 58783, 49152, 49152 in the output gives 49152, 49152,
    // 58783. The state is compared with its case, so "established" does not count.
    std::vector<int> ports;
  } cases[] = {
      {"ascending, repeats kept",
       ",interface,state,\n"
       "remoted.324,,,\n"
       "tcp6 fd00::1.58383<->fd00::2.58783,utun4,Established,\n"
       "tcp6 fd00::1.58384<->fd00::2.49152,utun4,Established,\n"
       "tcp6 fd00::1.58385<-> fd00::2.49152 ,utun4,Established,\n",
       {49152, 49152, 58783}},
      {"other states and short lines",
       "remoted.324,,,\n"
       "tcp6 fd00::1.58385<->fd00::2.50000,utun4,Listen,\n"
       "tcp6 fd00::1.58386<->fd00::2.50001,utun4\n"
       "tcp6 fd00::1.58387<->fd00::2.50002,utun4,established,\n",
       {}},
      {"other addresses and unreadable endpoints",
       "remoted.324,,,\n"
       "tcp6 fd00::1.58386<->fd00::3.50001,utun4,Established,\n"
       "tcp6 fd00::1.58386 fd00::2.50002,utun4,Established,\n"
       "tcp6 fd00::1.58386<->fd00::2.x,utun4,Established,\n"
       "tcp6 fd00::1.58386<->fd00::2.50003,utun4,Established,\n",
       {50003}},
      {"another process's connections",
       "remoted.324,,,\n"
       "tcp6 fd00::1.1<->fd00::2.50001,utun4,Established,\n"
       "remotectl.77,,,\n"
       "tcp6 fd00::1.2<->fd00::2.50002,utun4,Established,\n",
       {50001}},
      {"a process line without number",
       "remoted,,,\ntcp6 fd00::1.1<->fd00::2.50001,utun4,Established,\n", {50001}},
      {"a name that only starts with a dot",
       ".remoted,,,\ntcp6 fd00::1.1<->fd00::2.50001,utun4,Established,\n", {}},
      {"a blank line ends the process",
       "remoted.324,,,\n\ntcp6 fd00::1.1<->fd00::2.50001,utun4,Established,\n", {}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseNettop(c.output, ip("fd00::2")), c.ports) << c.name;
}

TEST(ParseNettop, MatchesBothSpellingsOfAnIPv4Address) {
  const char* output =
      "remoted.324,,,\n"
      "tcp4 192.0.2.1:60000<->192.0.2.7:853,en0,Established,\n"
      "tcp6 ::ffff:192.0.2.1.60001<->::ffff:192.0.2.7.854,en0,Established,\n";
  // The plain address must match both rows, one with a colon before the port and one in mapped
  // form with a dot.
  EXPECT_EQ(parseNettop(output, ip("192.0.2.7")), (std::vector<int>{853, 854}));
}

class FindRSDPorts : public ::testing::Test {
 protected:
  // A stand-in for the tool that checks its arguments and then runs `body`.
  NettopOptions fakeTool(const std::string& body) {
    const std::string path = joinPath(dir_.path(), "nettop");
    // "$*" joins the arguments with spaces, so a changed command line makes the script exit with 9
    // and the run fail.
    const std::string script = "#!/bin/sh\n[ \"$*\" = \"-n -x -L 1 -m tcp -J interface,state\" ] || exit 9\n" + body;
    // EXPECT and not ASSERT, which can only be used in functions returning void. The mode makes
    // the script executable.
    EXPECT_TRUE(writeFileAtomic(path, script, 0755));
    return {.tool = path, .limit = 5s};
  }
  TempDir dir_;
};

TEST_F(FindRSDPorts, RunsTheToolAndParsesItsOutput) {
  // The quoted 'OUT' keeps the shell from expanding the text. The higher port comes first, to show
  // that the order is the parser's.
  auto ports = findRSDPorts("fd00::2", fakeTool("cat <<'OUT'\nremoted.9,,,\n"
                                                 "tcp6 fd00::1.2<->fd00::2.58783,utun4,Established,\n"
                                                 "tcp6 fd00::1.1<->fd00::2.50000,utun4,Established,\nOUT\n"));
  ASSERT_TRUE(ports) << ports.error().text();
  EXPECT_EQ(*ports, (std::vector<int>{50000, 58783}));

  // A run that finds no connection is a success with an empty list, not an error.
  auto none = findRSDPorts("fd00::2", fakeTool("echo 'remoted.9,,,'\n"));
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());
}

TEST_F(FindRSDPorts, ReportsABadAddressOrAFailedRun) {
  // The address must be bare: zone, brackets and port are refused. The tool would exit with 0, so
  // the error shows that the address is judged apart from the run.
  for (const char* bad : {"", "fd00::2%utun4", "[fd00::2]:853", "192.0.2.7:853", "tunnel"}) {
    auto r = findRSDPorts(bad, fakeTool("exit 0\n"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), std::string("IP de tunel invalida: ") + bad);
  }

  auto failed = findRSDPorts("fd00::2", fakeTool("exit 1\n"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "nettop: exit status 1");
  // The "nettop: " prefix belongs to the wrapper; the cause keeps the plain text.
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->text(), "exit status 1");

  // exec puts sleep in the place of the shell, so the kill after 100 ms hits it directly and
  // leaves no child behind.
  NettopOptions slow = fakeTool("exec sleep 30\n");
  slow.limit = 100ms;
  auto killed = findRSDPorts("fd00::2", slow);
  ASSERT_FALSE(killed);
  EXPECT_EQ(killed.error().text(), "nettop: signal: killed");

  const std::string missing = joinPath(dir_.path(), "absent");
  auto absent = findRSDPorts("fd00::2", {.tool = missing, .limit = 5s});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().text(), "nettop: exec: \"" + missing + "\": no such file or directory");
}

}  // namespace
}  // namespace morvane::native
