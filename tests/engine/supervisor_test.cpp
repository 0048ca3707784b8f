// The supervisor and the heartbeat keep the saved location on the device without the user.

#include <gmock/gmock.h>

#include <cmath>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"
#include "engine_test_access.hpp"

namespace morvane::enginetest {
namespace {

using ::testing::HasSubstr;

class Supervisor : public EngineFixture {
 protected:
  void TearDown() override {
    stop.request_stop();
    if (task.joinable()) task.join();
    EngineFixture::TearDown();
  }
  void runSupervisor(Engine& e) {
    task = std::thread([&e, token = stop.get_token()] { e.RunSupervisor(token); });
  }
  // With a saved point, the first pass connects and puts it back; then every call fails, also on
  // the rebuilt session, so a beat gives the engine up. The State that says so, if it came.
  std::optional<State> connectThenFailABeat(Engine& e, StateQueue& q) {
    EngineTestAccess::setDesired(e, latLon{1, 2});
    runSupervisor(e);
    if (!waitState(q, [](const State& s) { return s.location == std::array<double, 2>{1, 2}; }, 5s))
      return std::nullopt;
    setHubFault(devsim::HubFault::ErrorReply);
    return waitState(q, [](const State& s) { return !s.connected && !s.error.empty(); }, 5s);
  }
  // Until the device has received the point exactly (a pass's re-application; beats are displaced).
  bool waitForReapplied(double lat, double lon) {
    for (size_t n = 1; hubDevice->waitForLocations(n, 5s); ++n) {
      const auto p = hubDevice->locations()[n - 1];
      if (p.latitude == lat && p.longitude == lon) return true;
    }
    return false;
  }
  std::stop_source stop;
  std::thread task;
};

TEST_F(Supervisor, PutsTheSavedPointBackExactlyThenBeatsDisplacedCopies) {
  timing.supervisorPeriod = 10s;  // one pass only: the beats alone follow
  Engine& e = start();
  EngineTestAccess::setDesired(e, latLon{40.4168, -3.7038});
  runSupervisor(e);

  ASSERT_TRUE(hubDevice->waitForLocations(4, 5s));
  // The first beat may land between the pass's connection and its re-apply.
  const auto sent = hubDevice->locations();
  size_t exact = 0, displaced = 0;
  for (const auto& p : sent) {
    EXPECT_LE(std::abs(p.latitude - 40.4168), 1.5 * 9e-6);
    EXPECT_LE(std::abs(p.longitude + 3.7038), 1.5 * 9e-6 / std::cos(40.4168 * M_PI / 180));
    if (p.latitude == 40.4168 && p.longitude == -3.7038)
      ++exact;
    else
      ++displaced;
  }
  EXPECT_EQ(exact, 1u);
  EXPECT_GE(displaced, 2u);
  EXPECT_EQ(e.Snapshot().location, (std::array<double, 2>{40.4168, -3.7038}));
  EXPECT_TRUE(e.Snapshot().connected);
}

TEST_F(Supervisor, WithoutDeviceEveryPassTriesAndRecordsWhy) {
  devices->devices = std::vector<device::DeviceEntry>{};
  LogCapture logs;
  Engine& e = start();
  EngineTestAccess::setDesired(e, latLon{1, 2});
  runSupervisor(e);
  ASSERT_TRUE(logs.waitFor("supervisor: sin sesion", 3, 5s));
  EXPECT_EQ(e.Snapshot().error, "No se encuentra ningún iPhone: conéctalo con el cable y desbloquéalo.");
  EXPECT_THAT(logs.with("supervisor: sin sesion")[0],
              ::testing::HasSubstr("ningun iPhone accesible (nativo: tunel nativo desactivado (-usb-only))"));
  EXPECT_TRUE(logs.with("latido").empty());  // no session: the beats stay silent

  // The device arrives: the next pass connects and re-applies the saved point exactly (a beat may
  // come first).
  devices->reset();
  EXPECT_TRUE(waitForReapplied(1, 2));
  EXPECT_EQ(e.desired()->lat, 1);
}

TEST_F(Supervisor, FailedBeatMarksTheEngineDisconnectedAndThePassReconnects) {
  timing.supervisorPeriod = 200ms;
  LogCapture logs;
  Engine& e = start();
  auto q = e.Subscribe();
  ASSERT_TRUE(connectThenFailABeat(e, *q));
  EXPECT_THAT(logs.with("latido fallido")[0], HasSubstr("level=WARN"));

  // The device heals: the supervisor reconnects and counts it.
  hubDevice->setHubBehaviour({});
  auto back = waitState(*q, [](const State& s) { return s.connected && s.reconnects > 0; }, 5s);
  ASSERT_TRUE(back);
}

// The session a failed beat gave up is still open; a call that succeeds on it shows it works.
TEST_F(Supervisor, TheNextSuccessfulCallProvesTheSessionAFailedBeatGaveUp) {
  timing.supervisorPeriod = 1h;  // one pass: nothing but the call can bring it back
  Engine& e = start();
  auto q = e.Subscribe();
  ASSERT_TRUE(connectThenFailABeat(e, *q));
  const int opened = locationOpens;

  hubDevice->setHubBehaviour({});
  ASSERT_TRUE(e.SetLocation(false, 3, 4));
  auto proved = waitState(*q, [](const State& s) { return s.connected; }, 5s);
  ASSERT_TRUE(proved);
  EXPECT_EQ(proved->error, "");
  EXPECT_EQ(locationOpens, opened) << "proved on the same session, not a new one";
  auto after = waitState(*q, [](const State& s) { return s.location == std::array<double, 2>{3, 4}; }, 5s);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->connected);
  EXPECT_EQ(after->error, "");
}

// A hub that closes every stream it is sent a point on: without pauses each loss would start the
// next rebuild at once, hundreds a minute.
TEST_F(Supervisor, SessionsLostYoungAreRebuiltAfterAPauseThatADeviceEventEnds) {
  timing.supervisorPeriod = 1h;
  timing.heartbeatPeriod = 1h;
  timing.firstRebuildPause = 1h;  // a pause the test can only see ended by an event
  timing.sessionProven = 1h;
  Engine& e = start();
  ASSERT_TRUE(e.StartTunnelManager(stop.get_token()));
  EngineTestAccess::setDesired(e, latLon{1, 2});
  setHubFault(devsim::HubFault::CloseStream);
  auto q = e.Subscribe();
  runSupervisor(e);

  // The pass's session is lost as it puts the point back, the first loss: rebuilt at once. The
  // rebuilt one (the first reconnection) is lost young: its rebuild waits, and the State says so.
  auto pausedAfter = [](int64_t reconnects) {
    return [reconnects](const State& s) { return !s.connected && s.recovering && s.reconnects == reconnects; };
  };
  ASSERT_TRUE(waitState(*q, pausedAfter(1), 5s));
  EXPECT_EQ(locationOpens, 2);
  EXPECT_EQ(hubDevice->locations().size(), 2u);

  // A device event is acted on at once, pause or not.
  hubDevice->setHubBehaviour({});
  devices->deviceEvent();
  auto back = waitState(*q, [](const State& s) { return s.connected && !s.recovering; }, 5s);
  ASSERT_TRUE(back);
  EXPECT_EQ(locationOpens, 3);

  // A session that lived long enough is rebuilt at once when it is lost, and the pauses start
  // again from the first: its young successor waits.
  clockOffsetMs += timing.sessionProven.count();
  setHubFault(devsim::HubFault::CloseStream);
  EXPECT_FALSE(e.SetLocation(false, 5, 6));
  EXPECT_EQ(locationOpens, 4);
  ASSERT_TRUE(waitState(*q, pausedAfter(3), 5s));
  EXPECT_EQ(locationOpens, 4);

  // The user's own connection ends the wait.
  ASSERT_TRUE(e.Connect(true));
  EXPECT_TRUE(e.Snapshot().connected);
  EXPECT_FALSE(e.Snapshot().recovering);
}

TEST_F(Supervisor, ABeatThatFindsNoSessionIsNotAFailure) {
  timing.supervisorPeriod = 1h;
  LogCapture logs;
  Engine& e = start();
  // The moment a session is gone and the State does not say so yet: the beat has nothing to send.
  State s;
  s.connected = true;
  EngineTestAccess::setState(e, s);
  EngineTestAccess::setDesired(e, latLon{1, 2});
  runSupervisor(e);
  ASSERT_TRUE(logs.waitFor("latido sin sesion", 3, 5s));
  EXPECT_TRUE(e.Snapshot().connected);
  EXPECT_EQ(e.Snapshot().error, "");
  EXPECT_TRUE(logs.with("latido fallido").empty());
}

TEST_F(Supervisor, DeviceEventsAreActedOnAtOnce) {
  // Periods far beyond the test: only the events can make anything happen in time.
  timing.supervisorPeriod = 1h;
  devices->devices = std::vector<device::DeviceEntry>{};
  LogCapture logs;
  Engine& e = start();
  ASSERT_TRUE(e.StartTunnelManager(stop.get_token()));
  auto q = e.Subscribe();
  runSupervisor(e);
  ASSERT_TRUE(logs.waitFor("supervisor: sin sesion", 1, 5s));

  // Plugged in: the refresh after the event starts a pass.
  devices->reset();
  devices->deviceEvent();
  ASSERT_TRUE(waitState(*q, [](const State& s) { return s.connected; }, 2s));

  // Unplugged, its tunnel gone: the session over it is lost with it.
  devices->set([](FakeDevices& d) {
    d.devices = std::vector<device::DeviceEntry>{};
    d.tunnels.clear();
  });
  devices->deviceEvent();
  auto lost = waitState(*q, [](const State& s) { return !s.connected; }, 2s);
  ASSERT_TRUE(lost);
  EXPECT_THAT(lost->error, ::testing::StartsWith("Se perdió la conexión con el iPhone"));
  EXPECT_TRUE(logs.waitFor("err=\"tunel cerrado para " + std::string(kUdid), 1, 2s));
}

TEST_F(Supervisor, HealthReportCoversFiveMinuteWindowsWithReconnections) {
  LogCapture logs;
  Engine& e = start();
  State s;
  s.connected = true;  // no pass work: only the window bookkeeping runs
  s.reconnects = 3;
  EngineTestAccess::setState(e, s);
  runSupervisor(e);
  ASSERT_TRUE(waitClockReads(1, 5s));  // the window has started

  clockOffsetMs = 5 * 60 * 1000;
  ASSERT_TRUE(logs.waitFor("salud del tunel", 1, 5s));
  EXPECT_THAT(logs.with("salud del tunel")[0], HasSubstr("reconexiones=3 minutos=5 por_minuto=0.6"));

  // The next window has no reconnections: it ends without a report.
  clockOffsetMs = 10 * 60 * 1000;
  ASSERT_TRUE(waitClockReads(clockReads() + 2, 5s));
  EXPECT_EQ(logs.with("salud del tunel").size(), 1u);
}

}  // namespace
}  // namespace morvane::enginetest
