// Every connection attempt is recorded step by step, whoever made it: what each step saw, and the
// steps it skipped saying why.

#include <gmock/gmock.h>

#include "engine/engine.hpp"
#include "engine_fixture.hpp"

namespace morvane::enginetest {
namespace {

using ::testing::HasSubstr;

class ConnectAttempts : public EngineFixture {};

// "ok", "fallo" or "omitido" for each step, in order, as compact as the table below reads.
std::vector<std::string> outcomes(const ConnectAttempt& a) {
  std::vector<std::string> out;
  for (const StepRecord& s : a.steps)
    out.push_back(s.outcome == StepOutcome::ok ? "ok" : s.outcome == StepOutcome::failed ? "fallo" : "omitido");
  return out;
}

const StepRecord& step(const ConnectAttempt& a, ConnectStep s) {
  return a.steps.at(static_cast<size_t>(s));
}

TEST_F(ConnectAttempts, EachCableFailureStopsAtItsStep) {
  using V = std::vector<std::string>;
  struct Case {
    std::string name;
    std::function<void(FakeDevices&)> script;
    V outcomes;  // mux, pairing, lockdown, tunnel, discovery, hub, location
    ConnectStep failing;
    std::string detail;
  } cases[] = {
      {"multiplexor", [](FakeDevices& d) { d.devices = fail("usbmux: connection refused"); },
       V{"fallo", "omitido", "omitido", "omitido", "omitido", "omitido", "omitido"}, ConnectStep::mux,
       "usbmux: connection refused"},
      {"sin iPhone", [](FakeDevices& d) { d.devices = std::vector<device::DeviceEntry>{}; },
       V{"fallo", "omitido", "omitido", "omitido", "omitido", "omitido", "omitido"}, ConnectStep::mux,
       "0 dispositivos"},
      {"túnel fallido",
       [](FakeDevices& d) {
         d.tunnels.clear();
         d.tunnelStartFailure = Error("lockdown: invalid host id (InvalidHostID)");
       },
       V{"ok", "fallo", "ok", "fallo", "omitido", "omitido", "omitido"}, ConnectStep::tunnel,
       "sin túnel por cable (último arranque fallido: lockdown: invalid host id (InvalidHostID)); nativo: tunel "
       "nativo desactivado"},
      // Its lockdown is left alone while the tunnel's start may be using it.
      {"túnel arrancando", [](FakeDevices& d) { d.tunnels.clear(); },
       V{"ok", "fallo", "omitido", "fallo", "omitido", "omitido", "omitido"}, ConnectStep::lockdown,
       "el túnel aún está arrancando"},
      {"lockdown",
       [](FakeDevices& d) {
         d.tunnels.clear();
         d.tunnelStartFailure = Error("lockdown: connection refused");
         d.values = fail("lockdown: connection refused");
       },
       V{"ok", "fallo", "fallo", "fallo", "omitido", "omitido", "omitido"}, ConnectStep::lockdown,
       "lockdown: connection refused"},
      {"descubrimiento",
       [](FakeDevices& d) {
         d.discovery = {{58783, Discovery::Hang}};
       },
       V{"ok", "fallo", "ok", "ok", "fallo", "omitido", "omitido"}, ConnectStep::discovery,
       "puertos probados: 58783: sin respuesta en 200ms"},
      {"hub",
       [](FakeDevices& d) {
         d.discovery = {{58783, Discovery::AnswerWithoutHub}};
       },
       V{"ok", "fallo", "ok", "ok", "ok", "fallo", "omitido"}, ConnectStep::hub, "no está entre los servicios"},
  };
  Engine& e = start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devices->reset();
    devices->set(c.script);
    ASSERT_FALSE(e.Connect(false));
    const auto attempts = e.RecentAttempts();
    ASSERT_FALSE(attempts.empty());
    const ConnectAttempt& a = attempts.front();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(outcomes(a), c.outcomes);
    EXPECT_THAT(step(a, c.failing).detail, HasSubstr(c.detail));
    EXPECT_EQ(step(a, ConnectStep::location).detail, "no se llegó a este paso");
  }
  EXPECT_THAT(step(e.RecentAttempts().front(), ConnectStep::discovery).detail, HasSubstr("servicios: com.apple.other"));
}

// The device offers the hub but its location channel does not open.
TEST_F(ConnectAttempts, ALocationChannelThatDoesNotOpenIsTheLastStepAndFails) {
  hub->stop();
  Engine& e = start();
  ASSERT_FALSE(e.Connect(false));
  const ConnectAttempt a = e.RecentAttempts().at(0);
  EXPECT_EQ(outcomes(a), (std::vector<std::string>{"ok", "fallo", "ok", "ok", "ok", "ok", "fallo"}));
  EXPECT_FALSE(step(a, ConnectStep::location).detail.empty());
  EXPECT_THAT(a.result, HasSubstr(step(a, ConnectStep::location).detail));
}

TEST_F(ConnectAttempts, ASuccessNamesTheTunnelAndTheServicesAndOnlyTheLastFiveAreKept) {
  Engine& e = start();
  ASSERT_TRUE(e.Connect(false));
  const ConnectAttempt first = e.RecentAttempts().at(0);
  EXPECT_TRUE(first.ok);
  EXPECT_EQ(first.result, "conectado");
  EXPECT_EQ(outcomes(first), (std::vector<std::string>{"ok", "fallo", "ok", "ok", "ok", "ok", "ok"}));
  EXPECT_THAT(step(first, ConnectStep::tunnel).detail,
              HasSubstr("túnel por cable a 127.0.0.1, RSD 58783; nativo: tunel nativo desactivado"));
  EXPECT_THAT(step(first, ConnectStep::discovery).detail,
              HasSubstr("58783 respondió; servicios: com.apple.instruments.dtservicehub, com.apple.other"));

  for (int i = 0; i < 6; ++i) ASSERT_TRUE(e.Connect(true));
  const auto attempts = e.RecentAttempts();
  ASSERT_EQ(attempts.size(), AttemptHistory::kKeptAttempts);
  EXPECT_GT(attempts.front().started, first.started);  // newest first, the first long gone
}

TEST_F(ConnectAttempts, TheNativeTunnelSkipsTheCableStepsSayingSo) {
  nativeWorks = true;
  native->portLists = {std::vector<int>{62001, 62002}};
  devices->discovery = {{62001, Discovery::Refuse}, {62002, Discovery::Answer}};
  Engine& e = start(true);
  ASSERT_TRUE(e.Connect(false));
  const ConnectAttempt a = e.RecentAttempts().at(0);
  for (ConnectStep s : {ConnectStep::mux, ConnectStep::pairing, ConnectStep::lockdown}) {
    EXPECT_EQ(step(a, s).outcome, StepOutcome::skipped);
    EXPECT_EQ(step(a, s).detail, "se usa el túnel nativo");
  }
  EXPECT_EQ(step(a, ConnectStep::tunnel).detail, "túnel nativo del sistema a fd35:d7c2:9d1f::1");
  EXPECT_THAT(step(a, ConnectStep::discovery).detail,
              HasSubstr("62001: connect 127.0.0.1:62001: connection refused; 62002 respondió"));
}

}  // namespace
}  // namespace morvane::enginetest
