// Opening a session: which tunnel, which device, which discovery port, and what a failure says.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"

namespace morvane::enginetest {
namespace {

using ::testing::HasSubstr;

class Connect : public EngineFixture {};

// The log keeps what failed where, naming the disabled native tunnel; the user reads what to do.
TEST_F(Connect, CableFailuresAreLoggedInDetailAndShownAsWhatToDo) {
  const std::string native = "(nativo: tunel nativo desactivado (-usb-only))";
  const std::string noTunnel = std::string("sin tunel para ") + kUdid + ": nativo: tunel nativo desactivado (-usb-only)";
  struct Case {
    std::function<void(FakeDevices&)> script;
    std::string logged;
    std::string shown;  // the start of the user's text
  } cases[] = {
      {[](FakeDevices& d) { d.devices = fail(Error("usbmux: connection refused").as(device::kErrMuxUnavailable)); },
       "listando dispositivos: usbmux: connection refused " + native,
       "No se puede consultar el servicio de dispositivos USB"},
      {[](FakeDevices& d) { d.devices = std::vector<device::DeviceEntry>{}; }, "ningun iPhone accesible " + native,
       "No se encuentra ningún iPhone"},
      {[](FakeDevices& d) { d.tunnels.clear(); }, noTunnel, "Preparando la conexión con el iPhone"},
      // Why the tunnel's start failed is what the user can act on.
      {[](FakeDevices& d) {
         d.tunnels.clear();
         d.tunnelStartFailure = Error("lockdown: invalid host id (InvalidHostID)").as(device::kErrNotTrusted);
       },
       noTunnel, "El iPhone no confía en este ordenador"},
      {[](FakeDevices& d) {
         d.tunnels.clear();
         d.tunnelStartFailure = Error("lockdown: StartService: invalid service (InvalidService)");
         d.values = device::DeviceValues{"Mi iPhone", "iPhone12,1", "17.3.1"};
       },
       noTunnel, "Este iPhone necesita iOS 17.4 o posterior"},
      {[](FakeDevices& d) {
         d.tunnels.clear();
         d.devices = std::vector<device::DeviceEntry>{{kUdid, "Network", 1}};
       },
       noTunnel, "El iPhone solo está accesible por la red: conéctalo"},
      {[](FakeDevices& d) { d.discovery.clear(); },
       "handshake RSD fallido en 127.0.0.1: connect 127.0.0.1:58783: connection refused",
       "El iPhone no responde a través del túnel"},
  };
  Engine& e = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    devices->reset();
    devices->set(c.script);
    LogCapture logs;
    auto st = e.Connect(false);
    ASSERT_FALSE(st);
    EXPECT_THAT(st.error().text(), ::testing::StartsWith(c.shown));
    EXPECT_EQ(e.Snapshot().error, st.error().text());
    const auto failed = logs.with("msg=\"conexion fallida\"");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_THAT(failed[0], HasSubstr(c.logged));
  }
  EXPECT_EQ(nativeOpens, 0);
}

TEST_F(Connect, OpensTheFirstListedDeviceAndPublishesIt) {
  devices->devices = std::vector<device::DeviceEntry>{{kUdid, "USB", 1}, {"other-udid", "USB", 2}};
  LogCapture logs;
  Engine& e = start();
  auto q = e.Subscribe();
  ASSERT_TRUE(e.Connect(false));

  EXPECT_EQ(devices->lookedUp, std::vector<std::string>{kUdid});
  const State s = e.Snapshot();
  EXPECT_TRUE(s.connected);
  ASSERT_TRUE(s.device);
  EXPECT_EQ(s.device->name, "Mi iPhone");
  EXPECT_EQ(s.device->productType, "iPhone15,2");
  EXPECT_EQ(s.device->productVersion, "17.4.1");
  EXPECT_EQ(s.device->link, "cable");
  EXPECT_EQ(s.reconnects, 0);
  EXPECT_EQ(drain(*q).size(), 1u);
  EXPECT_EQ(logs.with("msg=conectado").size(), 1u);
  EXPECT_THAT(logs.with("msg=conectado")[0], HasSubstr("device=\"Mi iPhone\" ios=17.4.1"));

  // Connected and not forced: nothing touches the device.
  const int lists = devices->listCalls, shakes = devices->handshakes;
  ASSERT_TRUE(e.Connect(false));
  EXPECT_EQ(devices->listCalls, lists);
  EXPECT_EQ(devices->handshakes, shakes);

  // Forced: a new session, counted as a reconnection.
  ASSERT_TRUE(e.Connect(true));
  EXPECT_EQ(locationOpens, 2);
  EXPECT_EQ(e.Snapshot().reconnects, 1);
  EXPECT_EQ(logs.with("msg=reconectado").size(), 1u);
  EXPECT_THAT(logs.with("msg=reconectado")[0], HasSubstr("n=1"));
}

// A session lost with its tunnel finds no tunnel at the next pass: that pass refreshes the
// tunnels itself and uses the new one, rather than failing until the tunnel task's next refresh.
TEST_F(Connect, ATunnelMissingAtTheLookupIsRefreshedOnceAndUsed) {
  devices->set([](FakeDevices& d) { d.tunnelsOnUpdate = std::exchange(d.tunnels, {}); });
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  EXPECT_EQ(devices->updates, 1);
  EXPECT_EQ(devices->lookups, 2);
}

TEST_F(Connect, NativeTunnelSkipsAPortThatDoesNotAnswer) {
  nativeWorks = true;
  native->portLists = {std::vector<int>{62001, 62002}};
  devices->discovery = {{62001, Discovery::Hang}, {62002, Discovery::Answer}};
  devices->devices = std::vector<device::DeviceEntry>{{kUdid, "Network", 1}};
  LogCapture logs;
  Engine& e = start(true);
  ASSERT_TRUE(e.Connect(false));

  const auto dropped = logs.with("msg=\"puerto descartado\"");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_THAT(dropped[0], HasSubstr("intento=1 puerto=62001 err=\"sin respuesta en 200ms\""));
  EXPECT_EQ(logs.with("msg=\"handshake RSD correcto\" puerto=62002").size(), 1u);
  // Reached over the network: no values from lockdown, and the daemon's own name and model.
  const Device d = *e.Snapshot().device;
  EXPECT_EQ(d.link, "wifi");
  EXPECT_EQ(d.name, "iPhone de Ana");
  EXPECT_EQ(d.productType, "iPhone16,1");
  EXPECT_EQ(d.productVersion, "?");
  EXPECT_EQ(devices->lookups, 0);
}

TEST_F(Connect, EmptyNativePortListsEndAfterFiveRounds) {
  nativeWorks = true;
  native->portLists = {std::vector<int>{}};
  Engine& e = start(true);
  const auto began = std::chrono::steady_clock::now();
  auto st = e.Connect(false);
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().cause(), nullptr);  // the user's text wraps what failed
  EXPECT_EQ(st.error().cause()->text(),
            "handshake RSD fallido en fd35:d7c2:9d1f::1: remoted no tiene conexiones con fd35:d7c2:9d1f::1");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 4 * timing.handshakePause);
  EXPECT_EQ(native->portCalls, 5);
  EXPECT_EQ(native->closes, 1);  // the failing attempt gives its tunnel back
  EXPECT_FALSE(e.Snapshot().connected);
}

TEST_F(Connect, MissingHubIsDiagnosedAsDeveloperMode) {
  devices->discovery = {{58783, Discovery::AnswerWithoutHub}};
  Engine& e = start();
  auto q = e.Subscribe();
  auto st = e.Connect(false);
  ASSERT_FALSE(st);
  EXPECT_TRUE(isError(st.error(), kErrNoSimService));
  const State s = e.Snapshot();
  ASSERT_TRUE(s.setup);
  EXPECT_EQ(s.setup->step, "devmode");
  EXPECT_EQ(s.error, "el iPhone no ofrece el servicio de simulación");
  EXPECT_EQ(drain(*q).size(), 2u);  // the new setup, and Connect's own

  // The same diagnosis again: Connect still emits once, the unchanged setup adds nothing.
  ASSERT_FALSE(e.Connect(false));
  EXPECT_EQ(drain(*q).size(), 1u);
}

TEST_F(Connect, DisconnectForgetsTheSavedLocationAndClosesTheSession) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  ASSERT_TRUE(e.SetLocation(false, 40.4168, -3.7038));
  ASSERT_TRUE(std::filesystem::exists(e.desiredPath()));
  auto q = e.Subscribe();
  e.Disconnect();
  EXPECT_FALSE(e.desired());
  EXPECT_FALSE(std::filesystem::exists(e.desiredPath()));
  const State s = e.Snapshot();
  EXPECT_FALSE(s.connected);
  EXPECT_FALSE(s.device);
  EXPECT_EQ(drain(*q).size(), 1u);
  EXPECT_EQ(hubDevice->stops(), 0u);  // the device keeps simulating until told otherwise
}

// Without the multiplexer's events nothing would tell of a change: the list is read on a period.
TEST_F(Connect, TunnelManagerKeepsItsIdentityAndRefreshesOnAPeriodWithoutEvents) {
  devices->offersEvents = false;
  LogCapture logs;
  Engine& e = start();
  std::stop_source stop;
  ASSERT_TRUE(e.StartTunnelManager(stop.get_token()));
  const std::string identity = dir.path() + "/pairrecords/selfIdentity.plist";
  EXPECT_TRUE(std::filesystem::is_regular_file(identity));
  EXPECT_TRUE(devices->waitUpdates(3, 5s));
  EXPECT_EQ(logs.with("sin eventos del multiplexor, se consulta cada segundo").size(), 1u);
  stop.request_stop();

  // A state directory where the pair-record folder cannot be made.
  TempDir other;
  std::filesystem::create_directories(other.path() + "/state");
  { std::ofstream(other.path() + "/state/pairrecords") << "not a directory"; }
  EngineLinks links;
  links.devices = devices;
  Engine broken(other.path() + "/state", std::move(links));
  auto st = broken.StartTunnelManager(stop.get_token());
  ASSERT_FALSE(st);
  EXPECT_THAT(st.error().text(), HasSubstr("no se pudo crear " + other.path() + "/state/pairrecords: "));
}

// With the multiplexer's events the tunnel task sleeps until there is news, and each piece of
// news is one refresh: a device event (or a tunnel's death, which comes the same way), the end of
// a failed start's wait, even when another task's refresh set it, and a retry asked for after a
// diagnosis. Were it refreshing on a period (1 ms here), the counts would be far higher.
TEST_F(Connect, TheTunnelTaskRefreshesForNewsOnly) {
  timing.tunnelUpdatePeriod = 1ms;
  Engine& e = start();
  std::stop_source stop;
  ASSERT_TRUE(e.StartTunnelManager(stop.get_token()));
  auto refreshesWhenAsleep = [&](int sleeps) {
    EXPECT_TRUE(devices->waitRetryReads(sleeps, 5s)) << "sleep " << sleeps;
    return devices->updates.load();
  };
  EXPECT_EQ(refreshesWhenAsleep(1), 1) << "the first refresh runs at once";

  // The event's refresh fails a start; its wait's end brings the next.
  devices->set([](FakeDevices& d) { d.failStartOnUpdate = 50ms; });
  devices->deviceEvent();
  EXPECT_EQ(refreshesWhenAsleep(3), 3);

  // A connection finds no tunnel and refreshes itself, failing a start: the task still keeps
  // that wait (one wake-up to learn of it, one refresh when it ends).
  devices->set([](FakeDevices& d) {
    d.tunnels.clear();
    d.failStartOnUpdate = 50ms;
  });
  ASSERT_FALSE(e.Connect(false));
  EXPECT_EQ(refreshesWhenAsleep(5), 5);

  // A diagnosis the user may just have fixed clears the waits: the refresh comes at once.
  devices->reset();
  devices->set([](FakeDevices& d) { d.discovery[58783] = Discovery::AnswerWithoutHub; });
  ASSERT_FALSE(e.Connect(false));
  EXPECT_EQ(refreshesWhenAsleep(6), 6);
  stop.request_stop();
}

TEST_F(Connect, ASessionTheDeviceEndsIsShownLostAtOnce) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  auto q = e.Subscribe();
  hub->setReachable(false);  // the device closes the hub connection; nothing is being sent
  auto lost = waitState(*q, [](const State& s) { return !s.connected; }, 2s);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->device);
  EXPECT_FALSE(lost->error.empty());
}

}  // namespace
}  // namespace morvane::enginetest
