/*
 * Tests location-simulation sessions at two levels. One test plays the device by hand over a
 * socket and compares the raw bytes of a set-location message. The fixture runs sessions against a
 * simulated device in the same process: behave() sets how the device answers, open() connects, and
 * the tests compare the returned error with the state of the connection and with what the device
 * recorded. The device object is shared between hub and test, so a change made through behave()
 * also reaches a session that is already open.
 */
#include "engine/locsim.hpp"

#include <gtest/gtest.h>

#include <future>

#include "device/archive/keyed_archiver.hpp"
#include "devsim/hub.hpp"
#include "hand_archive.hpp"
#include "scripted_peer.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using testing::le32;
using testing::ScriptedListener;
using testing::ScriptedPeer;

// Reply limit for tests in which the answer may fail to come: they wait 150 ms instead of the
// default five seconds.
constexpr dtx::Millis kShort{150};

// Only the reply limit varies. The connect and control reply limits stay at two seconds, so a test
// that shortens the reply limit does not shorten those as well.
HubEndpoint endpoint(uint16_t port, dtx::Millis replyTimeout = 5s) {
  HubEndpoint hub;
  hub.host = "127.0.0.1";
  hub.port = port;
  hub.connect.connectLimit = 2s;
  hub.dtx.controlReplyTimeout = 2s;
  hub.replyTimeout = replyTimeout;
  return hub;
}

// The whole set-location message against bytes laid out by hand from the wire tables: header,
// payload header, auxiliary header, two (empty, bytes) pairs and the selector archive.
TEST(LocationSimulationWire, SetLocationMessageByteForByte) {
  ScriptedListener listener;
  // Opening needs a peer that accepts and answers, and this thread is that peer, so the call has
  // to run on another one until opened.get() collects it.
  auto opened = std::async(std::launch::async, [&] { return NewLocationSimulation(endpoint(listener.port())); });
  ScriptedPeer device = listener.accept();
  auto request = device.next();
  ASSERT_TRUE(request);
  const dtx::Header& rh = std::get<dtx::Message>(*request).header;
  // The explicit lengths are needed because the literals hold zero bytes, at which a plain C
  // string would end. The reply echoes the request's identifier with conversation 1 on channel 0.
  // The 20 zeros are the last header field (4) and an empty payload header (16), which is the 0x10
  // announced as length.
  device.send(std::string("\x79\x5b\x3d\x1f\x20\0\0\0\0\0\x01\0\x10\0\0\0", 16) + le32(rh.identifier) + le32(1) +
              le32(0) + std::string(20, '\0'));
  auto svc = opened.get();
  ASSERT_TRUE(svc) << svc.error().text();

  auto set = std::async(std::launch::async, [&] { return (*svc)->SimulateLocation(48.8584, 2.2945); });
  const std::string sent = device.nextRaw();

  // Doubles in IEEE 754 form, most significant byte first: 0x404 gives exponent 1028 - 1023 = 5,
  // and 48.8584 is 32 times 1.526825.
  const unsigned char lat[] = {0x40, 0x48, 0x6d, 0xe0, 0x0d, 0x1b, 0x71, 0x76};  // 48.8584
  const unsigned char lon[] = {0x40, 0x02, 0x5b, 0x22, 0xd0, 0xe5, 0x60, 0x42};  // 2.2945
  const std::string latArchive = testing::handArchive(testing::realObject(lat));
  const std::string lonArchive = testing::handArchive(testing::realObject(lon));
  const std::string selector = testing::handArchive(testing::asciiObject("simulateLocationWithLatitude:longitude:"));
  // Both sizes are built into the length fields below, so a change in the archive helpers fails
  // here and not as a puzzling byte difference.
  ASSERT_EQ(selector.size(), 179u);
  ASSERT_EQ(latArchive.size(), 146u);
  // The lengths nest. An argument takes 12 + 146 = 158 bytes and two take 316; the 16-byte
  // auxiliary header makes 332, the 179-byte selector 511, the payload header 527 and the message
  // header 559.
  const std::string expected =
      std::string("\x79\x5b\x3d\x1f\x20\0\0\0\0\0\x01\0\x0f\x02\0\0", 16) +  // magic, 32, frag 0 of 1, len 527
      std::string("\x01\0\0\0\0\0\0\0\x01\0\0\0\x01\0\0\0", 16) +            // id 1, conv 0, channel 1, reply
      std::string("\x02\0\0\0\x4c\x01\0\0\xff\x01\0\0\0\0\0\0", 16) +        // type 2, aux 332, total 511
      std::string("\xf0\x01\0\0\0\0\0\0\x3c\x01\0\0\0\0\0\0", 16) +          // 0x1f0, 0, entries 316, 0
      std::string("\x0a\0\0\0\x02\0\0\0\x92\0\0\0", 12) + latArchive +       // (empty, bytes 146)
      std::string("\x0a\0\0\0\x02\0\0\0\x92\0\0\0", 12) + lonArchive + selector;
  ASSERT_EQ(expected.size(), 559u);
  EXPECT_EQ(sent, expected);

  // The answer repeats identifier 1 and channel 1 and raises the conversation to 1. Its sixteen
  // zero payload bytes carry neither values nor an error, which counts as success.
  const std::string ok = std::string("\x79\x5b\x3d\x1f\x20\0\0\0\0\0\x01\0\x10\0\0\0", 16) +
                         std::string("\x01\0\0\0\x01\0\0\0\x01\0\0\0\0\0\0\0", 16) + std::string(16, '\0');
  device.send(ok);
  EXPECT_TRUE(set.get());
  (*svc)->Close();
}

// The simulated device in-process, and a session with it.
class AgainstDevsim : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, but TearDown() still runs, with svc null.
  void SetUp() override {
    auto started = devsim::Hub::start(device);
    ASSERT_TRUE(started) << started.error().text();
    hub = std::move(*started);
  }
  void TearDown() override {
    // Also reached by tests that have already ended their session, so Close() has to accept being
    // called again.
    if (svc) svc->Close();
  }
  // Replaces the session in svc, which lets a test connect a second time.
  void open(dtx::Millis replyTimeout = 5s) {
    auto s = NewLocationSimulation(endpoint(hub->port(), replyTimeout));
    ASSERT_TRUE(s) << s.error().text();
    svc = std::move(*s);
  }
  void behave(devsim::HubFault fault, size_t replyFragments = 0, devsim::ArchivedError error = {}) {
    device->setHubBehaviour({fault, std::move(error), replyFragments});
  }

  // The order of these members matters: they are destroyed in reverse, the session before the hub
  // and the hub before the device it was started with.
  std::shared_ptr<devsim::Device> device = std::make_shared<devsim::Device>();
  std::unique_ptr<devsim::Hub> hub;
  std::unique_ptr<LocationSimulation> svc;
};

TEST_F(AgainstDevsim, SetThenStop) {
  open();
  ASSERT_TRUE(svc->SimulateLocation(48.8584, 2.2945));
  ASSERT_TRUE(svc->SimulateLocation(-33.8688, 151.2093));
  const auto seen = device->locations();
  ASSERT_EQ(seen.size(), 2u);
  // Compared exactly, not within a tolerance, because the doubles have to arrive unchanged.
  EXPECT_EQ(seen[0].latitude, 48.8584);
  EXPECT_EQ(seen[0].longitude, 2.2945);
  EXPECT_EQ(seen[1].latitude, -33.8688);
  EXPECT_EQ(seen[1].longitude, 151.2093);
  EXPECT_LE(seen[0].at, seen[1].at);

  ASSERT_TRUE(svc->StopSimulateLocation());
  EXPECT_EQ(device->stops(), 1u);
  EXPECT_TRUE(svc->conn->closed());  // stopping ends the session
}

TEST_F(AgainstDevsim, ErrorRepliesCarryTheArchivedError) {
  open();
  struct Case {
    devsim::ArchivedError error;
    const char* text;
  };
  const Case cases[] = {
      {{7, "com.apple.dt.simulatelocation", "Simulation refused"},
       "failed invoking method 'simulateLocationWithLatitude:longitude:' with error: Simulation refused "
       "(Error code: 7, Domain: com.apple.dt.simulatelocation)"},
      {{-1, "D", std::nullopt},
       "failed invoking method 'simulateLocationWithLatitude:longitude:' with error: no description available "
       "(Error code: -1, Domain: D)"},
  };
  // Four calls share one session, each error sent whole and then in fragments. An error reply must
  // therefore leave the session open, or the next call would report the closing instead of the
  // expected text.
  for (const auto& c : cases) {
    for (size_t fragments : {0u, 4u}) {
      behave(devsim::HubFault::ErrorReply, fragments, c.error);
      auto r = svc->SimulateLocation(1, 2);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.text) << fragments << " fragments";
    }
  }
}

TEST_F(AgainstDevsim, FragmentedRepliesAreAnswersLikeAnyOther) {
  behave(devsim::HubFault::None, 3);
  open();
  EXPECT_TRUE(svc->SimulateLocation(10, 20));
  EXPECT_TRUE(svc->StopSimulateLocation());
}

// Hang is set before open(), yet opening succeeds: the silence concerns the simulation call. A
// timeout ends that call alone and leaves the connection open.
TEST_F(AgainstDevsim, ReplyThatNeverComesTimesOut) {
  behave(devsim::HubFault::Hang);
  open(kShort);
  auto r = svc->SimulateLocation(1, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Timed out waiting for response for message:1 channel:1");
  EXPECT_FALSE(svc->conn->closed());
  EXPECT_EQ(device->locations().size(), 1u);  // it arrived; the device just never answered
}

TEST_F(AgainstDevsim, StopClosesTheSessionWhateverTheAnswer) {
  behave(devsim::HubFault::ErrorReply);
  open();
  auto r = svc->StopSimulateLocation();
  ASSERT_FALSE(r);
  // rfind() with position 0 can match only at the start, so this checks a prefix. The rest of the
  // text comes from the default ArchivedError and is left open.
  EXPECT_EQ(r.error().text().rfind("failed invoking method 'stopLocationSimulation' with error: ", 0), 0u);
  EXPECT_TRUE(svc->conn->closed());
  EXPECT_EQ(device->stops(), 1u);
}

// A closed stream: the waiting call fails at once with what closed it, and so does the next.
TEST_F(AgainstDevsim, ClosedStream) {
  behave(devsim::HubFault::CloseStream);
  open(60s);  // far beyond the test: only the close can end the call
  auto r = svc->SimulateLocation(1, 2);
  ASSERT_FALSE(r);
  // The outer result tells whether the close came within five seconds; the inner one holds its
  // cause as an error.
  auto closed = svc->conn->waitClosed(5s);
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(r.error().text(), closed->error().text());
  auto again = svc->SimulateLocation(1, 2);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), closed->error().text());
}

TEST_F(AgainstDevsim, GarbageInsteadOfAReplyClosesWithWrongMagic) {
  behave(devsim::HubFault::Garbage);
  open(kShort);
  // The text is not compared, since either the 150 ms limit or the close may end the call first.
  // The cause of the close is checked below.
  EXPECT_FALSE(svc->SimulateLocation(1, 2));
  auto closed = svc->conn->waitClosed(5s);
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().text(), "Wrong Magic: 74686973");  // "this"
}

// A new connection starts over: channel 1, identifier 1.
TEST_F(AgainstDevsim, ReconnectedSessionStartsOver) {
  open(kShort);
  // This call uses up identifier 1 of the first session. If numbering carried on, the timeout
  // below would name a later message.
  ASSERT_TRUE(svc->SimulateLocation(1, 1));
  svc->Close();
  behave(devsim::HubFault::Hang);
  open(kShort);
  auto r = svc->SimulateLocation(2, 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Timed out waiting for response for message:1 channel:1");
}

TEST(LocationSimulationOpen, ConnectionFailureIsReturned) {
  uint16_t port;
  {
    ScriptedListener closedSoon;  // a port that was just free and has nobody listening now
    port = closedSoon.port();
  }
  auto s = NewLocationSimulation(endpoint(port));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST(LocationSimulationErrors, SharedErrorsKeepTheirIdentityThroughWraps) {
  // The wrapper has a text of its own, so isError() has to recognise the shared error inside it
  // and still tell it from kErrNoDevice.
  const Error wrapped = Error::wrapping(kErrNoSimService, "conexión: " + kErrNoSimService.text());
  EXPECT_TRUE(isError(wrapped, kErrNoSimService));
  EXPECT_FALSE(isError(wrapped, kErrNoDevice));
  EXPECT_EQ(kErrNoDevice.text(), "no hay dispositivo conectado");
  EXPECT_EQ(kErrNoSimService.text(), "el iPhone no ofrece el servicio de simulación");
}

}  // namespace
}  // namespace morvane
