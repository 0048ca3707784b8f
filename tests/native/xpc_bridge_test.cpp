/*
 * Checks the qz_ bridge functions against a daemon played in process: reading dictionaries,
 * opening connections, sending requests that wait for a reply, and cancelling. A test scripts the
 * daemon's answers, opens a connection, and compares what the bridge returned with the messages
 * the daemon recorded. The daemon is declared before the DeviceConnection, so the connection is
 * cancelled and released while the daemon is still attached.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "balanced_test.hpp"
#include "native/xpc_bridge.h"
#include "scripted_daemon.hpp"

namespace morvane::nativetest {
namespace {

using namespace std::chrono_literals;
using xpcstub::describe;

class XpcBridge : public BalancedTest {};

// A device connection to the scripted daemon, cancelled and released at the end of the scope.
struct DeviceConnection {
  // conn stays null when the endpoint is refused, and the destructor then passes that null to
  // qz_cancel and qz_release.
  DeviceConnection() {
    qz_obj endpoint = xpcstub::makeEndpoint("device");
    conn = qz_connect_endpoint(endpoint);
    qz_release(endpoint);
  }
  ~DeviceConnection() {
    qz_cancel(conn);
    qz_release(conn);
  }
  qz_obj conn = nullptr;
};

TEST_F(XpcBridge, DictionaryReadersGiveNullOrZeroInsteadOfFailing) {
  qz_obj text = xpcstub::makeString("x");
  qz_obj d = dict({{"s", xpcstub::makeString("fd00::2")}, {"n", xpcstub::makeInt64(-7)}});
  struct Case {
    qz_obj obj;
    const char* key;
  } absent[] = {{nullptr, "s"}, {text, "s"}, {d, "missing"}};
  // A key is absent in three ways: no object, an object that is not a dictionary, a dictionary
  // without the key. A missing number reads as 0, so a caller cannot tell it from a stored 0.
  for (const Case& c : absent) {
    SCOPED_TRACE(describe(c.obj) + " / " + c.key);
    EXPECT_EQ(qz_dict_get(c.obj, c.key), nullptr);
    EXPECT_EQ(qz_dict_string(c.obj, c.key), nullptr);
    EXPECT_EQ(qz_dict_int64(c.obj, c.key), 0);
  }
  // A value of another type reads as absent.
  EXPECT_EQ(qz_dict_string(d, "n"), nullptr);
  EXPECT_EQ(qz_dict_int64(d, "s"), 0);
  // Reading both values with their right types shows that the null and 0 above come from the
  // mismatch, not from an unreadable dictionary.
  EXPECT_STREQ(qz_dict_string(d, "s"), "fd00::2");
  EXPECT_EQ(qz_dict_int64(d, "n"), -7);
  EXPECT_EQ(qz_is_dict(d), 1);
  EXPECT_EQ(qz_is_dict(text), 0);
  EXPECT_EQ(qz_is_dict(nullptr), 0);

  EXPECT_EQ(qz_retain(nullptr), nullptr);
  qz_release(nullptr);
  qz_release(text);
  qz_release(d);
}

TEST_F(XpcBridge, NothingOpensWithoutTheDaemon) {
  EXPECT_EQ(qz_open_browse("com.apple.CoreDevice.remotepairingd"), nullptr);
  qz_obj endpoint = xpcstub::makeEndpoint("device");
  EXPECT_EQ(qz_connect_endpoint(endpoint), nullptr);
  qz_release(endpoint);

  // Until here no daemon was attached; now one is, but it refuses both the service and the
  // endpoint, and the result must be the same null.
  ScriptedDaemon daemon;
  daemon.refuseService = true;
  daemon.refusedEndpoints = {"device"};
  EXPECT_EQ(qz_open_browse("com.apple.CoreDevice.remotepairingd"), nullptr);
  DeviceConnection refused;
  EXPECT_EQ(refused.conn, nullptr);
}

TEST_F(XpcBridge, BrowseRequestAsksForAllDevices) {
  ScriptedDaemon daemon;
  qz_obj conn = qz_open_browse("com.apple.CoreDevice.remotepairingd");
  ASSERT_NE(conn, nullptr);
  qz_send_browse(conn);
  qz_cancel(conn);
  qz_release(conn);
  // The one-element list also shows that opening and cancelling add no message of their own.
  EXPECT_EQ(daemon.messages(), std::vector<std::string>{
                                   "com.apple.CoreDevice.remotepairingd {mangledTypeName: "
                                   "\"RemotePairing.BrowseRequest\", value: {currentDevicesOnly: false}}"});
}

TEST_F(XpcBridge, RequestCarriesTypeAndValueAndReturnsOnlyDictionaries) {
  ScriptedDaemon daemon;
  daemon.answer("Dict", dict({{"ok", xpcstub::makeInt64(1)}}));
  daemon.answer("Text", xpcstub::makeString("not a dictionary"));
  DeviceConnection device;
  ASSERT_NE(device.conn, nullptr);

  // A null value argument leaves the value key out of the message, as the first recorded message
  // below shows.
  qz_obj reply = qz_request(device.conn, "Dict", nullptr, 5000);
  EXPECT_EQ(describe(reply), "{ok: 1}");
  qz_release(reply);
  qz_obj value = dict({{"flags", xpcstub::makeInt64(0)}});
  // The daemon does answer this one, but with a string, so the caller gets null just as if no
  // reply had come.
  EXPECT_EQ(qz_request(device.conn, "Text", value, 5000), nullptr);
  qz_release(value);

  EXPECT_EQ(daemon.messages(), (std::vector<std::string>{"device {mangledTypeName: \"Dict\"}",
                                                         "device {mangledTypeName: \"Text\", value: {flags: 0}}"}));
}

TEST_F(XpcBridge, UnansweredRequestGivesUpAtItsLimitAndReleasesALateReply) {
  ScriptedDaemon daemon;
  daemon.hold("Slow");
  DeviceConnection device;
  // The daemon holds this command, so only the 30 ms limit can end the wait.
  EXPECT_EQ(qz_request(device.conn, "Slow", nullptr, 30), nullptr);
  // The answer comes after the waiter left: the audit shows it released, context and all.
  qz_obj late = dict({{"late", xpcstub::makeInt64(1)}});
  daemon.sendHeld(late);
  qz_release(late);
}

TEST_F(XpcBridge, RequestOnABrokenConnectionReturnsAtOnce) {
  ScriptedDaemon daemon;
  daemon.interrupt("Interrupted");
  DeviceConnection device;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(qz_request(device.conn, "Interrupted", nullptr, 60'000), nullptr);
  qz_cancel(device.conn);
  // An unscripted command would be held by the daemon, so a quick null here can only come from the
  // cancelled connection. The 30 s bound below is half of one request's limit: waiting out either
  // request fails the test.
  EXPECT_EQ(qz_request(device.conn, "AfterCancel", nullptr, 60'000), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST_F(XpcBridge, CancelAnswersHeldRequestsWithAnError) {
  ScriptedDaemon daemon;
  daemon.hold("Never");
  DeviceConnection device;
  std::thread waiter([&] { EXPECT_EQ(qz_request(device.conn, "Never", nullptr, 60'000), nullptr); });
  // Cancelling before the message arrives would test a request on a dead connection instead of one
  // already waiting for its reply.
  ASSERT_TRUE(daemon.waitUntil([&] { return daemon.messages().size() == 1; }, 5s));
  qz_cancel(device.conn);
  waiter.join();
}

}  // namespace
}  // namespace morvane::nativetest
