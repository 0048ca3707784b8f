/*
 * Opens tunnels against a ScriptedDaemon and checks the error texts, the messages sent and the
 * order in which connections end. An open browses on the service connection, connects to the
 * device found, pairs and creates an assertion; closing releases the assertion, then cancels the
 * device connection and after it the service. Tests script the daemon before opening and declare
 * it before the tunnel, so it is still there to record the tunnel's closing.
 */
#include "native/native_tunnel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "balanced_test.hpp"
#include "base/log.hpp"
#include "scripted_daemon.hpp"

namespace morvane::nativetest {
namespace {

using namespace std::chrono_literals;
using native::NativeOptions;
using native::OpenNativeTunnel;
using Strings = std::vector<std::string>;

constexpr const char* kService = "com.apple.CoreDevice.remotepairingd";
// These names are the keys of the daemon's script and the entries of commands(). They must equal
// the mangledTypeName sent, because a message without a script entry is held unanswered.
constexpr const char* kPair = "RemotePairing.InitiatePairingCommand";
constexpr const char* kAssert = "RemotePairing.CreateAssertionCommand";
constexpr const char* kRelease = "RemotePairing.ReleaseAssertionRequest";

class NativeTunnelTest : public BalancedTest {};

// The five-second values are upper limits. The 2 ms poll lets an open go on soon after a device is
// reported.
NativeOptions fast(std::chrono::milliseconds browseWait = 5s) {
  return {.browseWait = browseWait, .browsePoll = 2ms, .requestLimit = 5s, .nettop = {}};
}

// A daemon that grants what it is asked for, and reports one device to every browse.
void scriptWillingDaemon(ScriptedDaemon& daemon, bool reportsDevice = true) {
  // Tests change single steps after this: answer(), hold() and interrupt() replace the entry for a
  // type, whereas reportOnBrowse() adds a further device.
  if (reportsDevice) daemon.reportOnBrowse(deviceFoundEvent({.udid = "00008110-1", .name = "Ana", .model = "iPhone15,2"}));
  daemon.answer(kPair, dict({}));
  daemon.answer(kAssert, assertionReply("A-1", "fd00::2"));
  daemon.answer(kRelease, dict({}));
}

TEST_F(NativeTunnelTest, FailsAtOnceWithoutThePairingDaemon) {
  auto tunnel = OpenNativeTunnel("");
  ASSERT_FALSE(tunnel);
  EXPECT_EQ(tunnel.error().text(), "no se pudo abrir la conexión con remotepairingd");
}

TEST_F(NativeTunnelTest, OpensPairsHoldsTheAssertionAndHandsItBackOnClose) {
  ScriptedDaemon daemon;
  scriptWillingDaemon(daemon);
  std::vector<std::string> logged;
  log::setLevel(log::Level::Debug);
  log::setSink([&](std::string_view line) { logged.emplace_back(line); });
  auto tunnel = OpenNativeTunnel("", fast());
  // Sink and level are restored before the first assertion, because a failing one returns from the
  // test and would leave the sink pointing at a vector that is gone.
  log::setSink({});
  log::setLevel(log::Level::Info);
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("level=DEBUG msg=\"tunel nativo abierto\" addr=fd00::2 udid=00008110-1"), std::string::npos);
  EXPECT_EQ((*tunnel)->Udid, "00008110-1");
  EXPECT_EQ((*tunnel)->Name, "Ana");
  EXPECT_EQ((*tunnel)->Model, "iPhone15,2");
  EXPECT_EQ((*tunnel)->Address, "fd00::2");
  EXPECT_TRUE(daemon.cancels().empty());

  (*tunnel)->Close();
  (*tunnel)->Close();
  // The third ending after two Close() calls. The lists below must still show one release message
  // and one cancel for each connection.
  tunnel->reset();
  // The prefix tells the connection: the service name for the browse, and for the rest the
  // endpoint tag, which is "device" unless a test chooses another.
  EXPECT_EQ(daemon.messages(),
            (Strings{
                std::string(kService) +
                    " {mangledTypeName: \"RemotePairing.BrowseRequest\", value: {currentDevicesOnly: false}}",
                "device {mangledTypeName: \"RemotePairing.InitiatePairingCommand\", value: {requireNonInteractive: false}}",
                "device {mangledTypeName: \"RemotePairing.CreateAssertionCommand\", value: {flags: 0}}",
                "device {mangledTypeName: \"RemotePairing.ReleaseAssertionRequest\", value: {assertionIdentifier: \"A-1\"}}",
            }));
  EXPECT_EQ(daemon.cancels(), (Strings{"device", kService}));
}

TEST_F(NativeTunnelTest, AlreadyPairedAndAssertionWithoutIdentifierStillOpen) {
  ScriptedDaemon daemon;
  scriptWillingDaemon(daemon);
  // Code 1002 counts as paired and the open goes on, while code 7 in the failure table below ends
  // it.
  daemon.answer(kPair, dict({{"error", dict({{"code", xpcstub::makeInt64(1002)}})}}));
  // With an empty identifier assertionReply() leaves the key out, so there is no assertion to name
  // in a release.
  daemon.answer(kAssert, assertionReply("", "10.7.0.2"));
  auto tunnel = OpenNativeTunnel("", fast());
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  EXPECT_EQ((*tunnel)->Address, "10.7.0.2");
  // Nothing to hand back: Close only ends the connections.
  (*tunnel)->Close();
  EXPECT_EQ(daemon.commands(), (Strings{kPair, kAssert}));
  EXPECT_EQ(daemon.cancels(), (Strings{"device", kService}));
}

// Each row changes one step of a willing daemon and lists the device commands and cancels that
// must follow. The browse request is not a command, so a row that fails before pairing expects
// none.
TEST_F(NativeTunnelTest, EveryFailureClosesWhatTheAttemptOpened) {
  struct Case {
    const char* name;
    std::function<void(ScriptedDaemon&)> script;
    const char* error;
    Strings commands;
    Strings cancels;
    // Comes last and has a default, so that only the row without a usable device has to set it.
    bool reportsDevice = true;
  };
  // For rows that got as far as the device connection. If none was opened, the service alone is
  // cancelled.
  const Strings both = {"device", kService};
  const Case cases[] = {
      {"no device", [](ScriptedDaemon& d) { d.reportOnBrowse(deviceFoundEvent({.udid = "X", .endpoint = ""})); },
       "remotepairingd no reportó ningún dispositivo", {}, {kService}, false},
      {"endpoint refused", [](ScriptedDaemon& d) { d.refusedEndpoints = {"device"}; },
       "no se pudo abrir la conexión con el dispositivo", {}, {kService}},
      {"pairing unanswered", [](ScriptedDaemon& d) { d.hold(kPair); }, "InitiatePairing no respondió en 40ms", {kPair},
       both},
      {"pairing interrupted", [](ScriptedDaemon& d) { d.interrupt(kPair); }, "InitiatePairing no respondió en 40ms",
       {kPair}, both},
      {"pairing refused",
       [](ScriptedDaemon& d) { d.answer(kPair, dict({{"error", dict({{"code", xpcstub::makeInt64(7)}})}})); },
       "emparejamiento fallido (código 7)", {kPair}, both},
      {"pairing error without code", [](ScriptedDaemon& d) { d.answer(kPair, dict({{"error", dict({})}})); },
       "emparejamiento fallido (código 0)", {kPair}, both},
      {"assertion unanswered", [](ScriptedDaemon& d) { d.hold(kAssert); }, "CreateAssertion no respondió en 40ms",
       {kPair, kAssert}, both},
      {"no response", [](ScriptedDaemon& d) { d.answer(kAssert, dict({})); }, "CreateAssertion no devolvió 'response'",
       {kPair, kAssert}, both},
      // A granted assertion is handed back even though the open fails.
      {"no info",
       [](ScriptedDaemon& d) {
         // The identifier is a number here, so handing the assertion back cannot depend on its
         // being a string.
         d.answer(kAssert, dict({{"response", dict({{"assertionIdentifier", xpcstub::makeInt64(41)}})}}));
       },
       "CreateAssertion no devolvió 'info'", {kPair, kAssert, kRelease}, both},
      {"empty address", [](ScriptedDaemon& d) { d.answer(kAssert, assertionReply("A-2", "")); },
       "CreateAssertion no devolvió tunnelIPAddress", {kPair, kAssert, kRelease}, both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new daemon for each row, so that records and script steps do not carry over.
    ScriptedDaemon daemon;
    scriptWillingDaemon(daemon, c.reportsDevice);
    c.script(daemon);
    // The row without a device uses up this whole browse wait, so it is kept short. The 40 ms
    // request limit below is the figure quoted in the "no respondió" texts.
    NativeOptions options = fast(100ms);
    options.requestLimit = 40ms;
    auto tunnel = OpenNativeTunnel("", options);
    ASSERT_FALSE(tunnel);
    EXPECT_EQ(tunnel.error().text(), c.error);
    EXPECT_EQ(daemon.commands(), c.commands);
    // Read without waiting: the connections must have been cancelled by the time the failed open
    // returns.
    EXPECT_EQ(daemon.cancels(), c.cancels);
  }
}

TEST_F(NativeTunnelTest, ReleaseSendsBackTheIdentifierObjectUnchanged) {
  ScriptedDaemon daemon;
  scriptWillingDaemon(daemon);
  // The identifier is a dictionary, {uuid: 9}, and must come back in the release with the same
  // structure.
  daemon.answer(kAssert, dict({{"response", dict({{"assertionIdentifier", dict({{"uuid", xpcstub::makeInt64(9)}})},
                                                  {"info", dict({{"tunnelIPAddress", xpcstub::makeString("fd00::2")}})}})}}));
  daemon.hold(kRelease);  // the daemon's silence costs Close its limit, nothing more
  NativeOptions options = fast();
  options.requestLimit = 40ms;
  auto tunnel = OpenNativeTunnel("", options);
  ASSERT_TRUE(tunnel) << tunnel.error().text();
  // Destroying the tunnel without calling Close() has to release the assertion too.
  tunnel->reset();
  EXPECT_EQ(daemon.messages().back(),
            "device {mangledTypeName: \"RemotePairing.ReleaseAssertionRequest\", value: {assertionIdentifier: {uuid: 9}}}");
  EXPECT_EQ(daemon.cancels(), (Strings{"device", kService}));
}

TEST_F(NativeTunnelTest, TakesTheRequestedDeviceOrElseTheEarliest) {
  ScriptedDaemon daemon;
  scriptWillingDaemon(daemon);
  daemon.reportOnBrowse(deviceFoundEvent({.udid = "B", .name = "Bea", .endpoint = "b"}));
  // Each tunnel is destroyed at the end of its round, so the cancels come in pairs, Ana's "device"
  // first and then "b". The second round also shows that a finished browse does not block the
  // next.
  for (const auto& [udid, name] : {std::pair{"", "Ana"}, std::pair{"B", "Bea"}}) {
    auto tunnel = OpenNativeTunnel(udid, fast());
    ASSERT_TRUE(tunnel) << tunnel.error().text();
    EXPECT_EQ((*tunnel)->Name, name);
  }
  EXPECT_EQ(daemon.cancels(), (Strings{"device", kService, "b", kService}));
}

TEST_F(NativeTunnelTest, ASecondOpenWhileBrowsingFailsAtOnceAndLeavesTheFirstAlone) {
  ScriptedDaemon daemon;
  // No device is reported, so the first open stays in its browse until the test posts one.
  daemon.answer(kPair, dict({}));
  daemon.answer(kAssert, assertionReply("A-1", "fd00::2"));
  daemon.answer(kRelease, dict({}));
  // Starts as a failure to have a value for the thread to overwrite. It may be read only after
  // join().
  Result<std::unique_ptr<native::NativeTunnel>> first = fail("not run");
  std::thread opener([&] { first = OpenNativeTunnel("", fast(30s)); });
  // One message means the browse request has arrived, so the first open is under way before the
  // second is tried.
  ASSERT_TRUE(daemon.waitUntil([&] { return daemon.messages().size() == 1; }, 5s));

  auto second = OpenNativeTunnel("", fast());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "ya hay un browse en curso");

  // post() goes to the connection that browsed last, so this reaches the first open only because
  // the refused one sent no browse request.
  daemon.post(deviceFoundEvent({.udid = "late", .name = "Ana"}));
  opener.join();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ((*first)->Udid, "late");
}

}  // namespace
}  // namespace morvane::nativetest
