// The program learns of the device from the multiplexer's events, not from its periods: an
// unplugged device is shown lost at once, a plugged or trusted one is used at once, and a
// multiplexer that restarts is followed. Every limit here is far below the 10 s supervisor
// period that would otherwise have to pass.

#include <gtest/gtest.h>
#include <signal.h>

#include "app_fixture.hpp"
#include "base/fs.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr double kSavedLat = 40.4168, kSavedLon = -3.7038;
constexpr const char* kSaved = R"({"lat":40.4168,"lon":-3.7038})";
constexpr Millis kStartLimit = 25s;  // the first connection: start-up and key generation
constexpr Millis kAtOnce = 2s;

std::string stepOf(const Json& state) {
  return state.contains("setup") ? state["setup"].value("step", "") : "";
}

bool isSavedRecord(const Json& r) {
  return r["lat"] == kSavedLat && r["lon"] == kSavedLon;
}

class DeviceEventsTest : public AppTest {
 protected:
  std::vector<std::string> withSavedPoint() {
    makeDirs(tmp.path() + "/state").value();
    writeFileAtomic(tmp.path() + "/state/desired.json", kSaved).value();
    return env();
  }
};

TEST_F(DeviceEventsTest, UnplugAndReplugAreSeenAtOnce) {
  for (const bool saved : {false, true}) {
    SCOPED_TRACE(saved ? "with a saved point" : "without a saved point");
    std::filesystem::remove_all(tmp.path() + "/state");
    SimApp app(freePort(), saved ? withSavedPoint() : env());
    ASSERT_TRUE(app.ready()) << app.process().output();
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kStartLimit))
        << app.process().output();
    if (saved) {
      ASSERT_FALSE(app.records("locations", 1, 5s).empty());
    }

    app.change({{"plugged", false}});
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == false; }, kAtOnce))
        << app.process().output();
    const size_t before = app.records("locations", 0, 0ms).size();

    app.change({{"plugged", true}});
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kAtOnce))
        << app.process().output();
    if (saved) {
      const Json again = app.records("locations", before + 1, kAtOnce);
      ASSERT_GT(again.size(), before);
      EXPECT_TRUE(isSavedRecord(again[before])) << again[before].dump();
    }
  }
}

TEST_F(DeviceEventsTest, ADeviceTrustedByTheUserIsUsedAtOnce) {
  std::vector<std::string> environment = env();
  environment.push_back(R"(MORVANE_DEVSIM_DEVICE={"trust":"untrusted"})");
  SimApp app(port, environment);
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return stepOf(s) == "trust"; }, kStartLimit))
      << app.process().output();
  // Long enough for a failed tunnel start or two to earn their wait.
  ASSERT_TRUE(app.process().waitForLine("no se pudo abrir el tunel", 5s)) << app.process().output();

  app.change({{"trust", "trusted"}});
  auto connected = app.waitForState([](const Json& s) { return s["connected"] == true; }, kAtOnce);
  ASSERT_TRUE(connected) << app.process().output();
  EXPECT_FALSE(connected->contains("setup"));
}

// The program against a simulator the test starts itself, so that the multiplexer can die and
// come back on the same address while the program goes on.
TEST_F(DeviceEventsTest, ARestartedMultiplexerIsFollowed) {
  const int usbmuxPort = freePort();
  const std::string usbmux = "127.0.0.1:" + std::to_string(usbmuxPort);
  auto startSim = [&] {
    auto sim = std::make_unique<Child>(std::vector<std::string>{"morvane-devsim", "-usbmux", usbmux},
                                       std::vector<std::string>{}, /*withStdout=*/true);
    EXPECT_TRUE(sim->waitForLine("devsim listo", 15s)) << sim->output();
    const std::string line = sim->lineWith("devsim listo");
    const size_t at = line.find("control http://");
    const std::string control = at == std::string::npos ? "" : line.substr(at + 15, line.find('/', at + 15) - at - 15);
    return std::pair{std::move(sim), control};
  };
  auto locations = [](const std::string& control, size_t count, Millis limit) {
    auto devices = http::request("GET", control, "/devices", "", 5s);
    if (!devices) return Json::array();
    const std::string udid = Json::parse(devices->body)[0]["udid"];
    auto r = http::request("GET", control,
                           "/devices/" + udid + "/locations?count=" + std::to_string(count) +
                               "&wait_ms=" + std::to_string(limit.count()),
                           "", limit + 5s);
    return r ? Json::parse(r->body) : Json::array();
  };

  auto [sim, control] = startSim();
  std::vector<std::string> environment = withSavedPoint();
  environment.push_back("USBMUXD_SOCKET_ADDRESS=" + usbmux);
  auto app = start({"-usb-only", "-no-open", "-v", "-port", std::to_string(port)}, environment);
  ASSERT_TRUE(app->waitForLine("interfaz disponible", 15s)) << app->output();
  StateStream states(port);
  ASSERT_TRUE(states.waitFor([](const Json& s) { return s["connected"] == true; }, kStartLimit)) << app->output();
  ASSERT_FALSE(locations(control, 1, 5s).empty());

  sim->signal(SIGKILL);
  ASSERT_TRUE(sim->wait(5s));
  ASSERT_TRUE(states.waitFor([](const Json& s) { return s["connected"] == false; }, kAtOnce)) << app->output();

  auto [back, backControl] = startSim();
  ASSERT_TRUE(states.waitFor([](const Json& s) { return s["connected"] == true; }, 3s)) << app->output();
  const Json put = locations(backControl, 1, 3s);
  ASSERT_FALSE(put.empty()) << app->output();
  EXPECT_TRUE(isSavedRecord(put[0])) << put[0].dump();
}

}  // namespace
}  // namespace morvane
