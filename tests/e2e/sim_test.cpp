// The whole program against its simulated iPhone (`morvane -sim`): the saved point reaches the
// device and is held there, an unplugged cable shows in the published state, a device that is
// not ready names the step the user has to take, the program ends with its simulator, and it
// serves at once whether its simulator comes up late or never.
// These run on the program's real periods (10 s supervisor passes, 8 s beats), so every wait
// has a limit that covers a pass or two.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <future>

#include "app_fixture.hpp"
#include "base/fd.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr double kLat = 40.4168, kLon = -3.7038;
constexpr double kBeatRadius = 1.5 * 9e-6;  // degrees of latitude for the beat's 1.5 m
// A connection may wait for the next supervisor pass, so a wait covers two.
constexpr Millis kPassLimit = 15s;

bool isSavedPoint(const Json& location) {
  return location.is_array() && location.size() == 2 && location[0] == kLat && location[1] == kLon;
}

bool isSavedRecord(const Json& r) {
  return r["lat"] == kLat && r["lon"] == kLon;
}

std::string stepOf(const Json& state) {
  return state.contains("setup") ? state["setup"].value("step", "") : "";
}

size_t linesWith(Child& c, const std::string& text) {
  size_t n = 0;
  for (const auto& line : c.lines()) n += line.find(text) != std::string::npos;
  return n;
}

// Waits until the device has had its Developer Mode status read `count` times in all (once per
// diagnosis that got that far); the requests seen by then.
Json waitForDevModeReads(SimApp& app, long count, Millis limit) {
  auto reads = [](const Json& requests) {
    return std::ranges::count_if(
        requests, [](const Json& r) { return r.get<std::string>().find("DeveloperModeStatus") != std::string::npos; });
  };
  Json requests = app.records("requests", 0, 0ms);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (reads(requests) < count && std::chrono::steady_clock::now() < deadline) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    requests = app.records("requests", requests.size() + 1, left);
  }
  return reads(requests) >= count ? requests : Json();
}

class SimAppTest : public AppTest {
 protected:
  struct StepCase {
    Json settings;             // the simulated device's, from the start
    std::string step, detail;  // the setup step the program names; "" for none
  };

  // Each case: a fresh program and simulator (all at once), whose failed connection is diagnosed
  // as the case says. A device with Developer Mode off is diagnosed twice more and still has the
  // one reveal that the first diagnosis made.
  void checkSteps(const std::vector<StepCase>& cases) {
    struct Outcome {
      std::optional<Json> state;
      int reveals = -1;
      std::string log;
    };
    std::vector<int> ports = {port};
    while (ports.size() < cases.size()) {
      if (const int p = freePort(); std::ranges::find(ports, p) == ports.end()) ports.push_back(p);
    }
    std::vector<std::future<Outcome>> running;
    for (size_t i = 0; i < cases.size(); ++i) {
      running.push_back(std::async(std::launch::async, [&, i, p = ports[i]] {
        Outcome out;
        const StepCase& c = cases[i];
        std::vector<std::string> environment = env(tmp.path() + "/state" + std::to_string(i));
        environment.push_back("MORVANE_DEVSIM_DEVICE=" + c.settings.dump());
        SimApp app(p, environment);
        if (!app.ready()) {
          out.log = app.process().output();
          return out;
        }
        if (c.step.empty()) {
          // No step is published; once a second diagnosis has got as far as Developer Mode, the
          // first one's outcome is in the status.
          if (!waitForDevModeReads(app, 2, kConnectLimit + kPassLimit).is_null()) out.state = app.status();
        } else {
          out.state = app.waitForState([&](const Json& s) { return stepOf(s) == c.step; }, kConnectLimit);
        }
        if (out.state && c.settings.contains("developer_mode")) {
          const Json requests = app.records("requests", 0, 0ms);
          const long seen = std::ranges::count_if(requests, [](const Json& r) {
            return r.get<std::string>().find("DeveloperModeStatus") != std::string::npos;
          });
          if (!waitForDevModeReads(app, seen + 2, 2 * kPassLimit).is_null())
            out.reveals = app.devsim("GET", "/devices/" + app.udid() + "/reveals")["reveals"].get<int>();
        }
        out.log = app.process().output();
        return out;
      }));
    }
    for (size_t i = 0; i < cases.size(); ++i) {
      const Outcome out = running[i].get();
      const StepCase& c = cases[i];
      ASSERT_TRUE(out.state) << c.settings.dump() << "\n" << out.log;
      EXPECT_EQ((*out.state)["connected"], false) << c.settings.dump();
      EXPECT_EQ(stepOf(*out.state), c.step) << out.state->dump();
      EXPECT_NE(out.state->value("error", ""), "") << out.state->dump();
      if (!c.step.empty()) {
        EXPECT_EQ((*out.state)["setup"].value("detail", ""), c.detail) << c.settings.dump();
      }
      if (c.settings.contains("developer_mode")) {
        EXPECT_EQ(out.reveals, 1) << out.log;
      }
    }
  }
};

TEST_F(SimAppTest, HoldsTheSavedPointAndGetsItBackAfterTheCableReturns) {
  makeDirs(tmp.path() + "/state").value();
  writeFileAtomic(tmp.path() + "/state/desired.json", R"({"lat":40.4168,"lon":-3.7038})").value();
  // A cable connection switches the device's Wi-Fi connections on; they start off here.
  std::vector<std::string> environment = env();
  environment.push_back(R"(MORVANE_DEVSIM_DEVICE={"wifi_connections":false})");
  SimApp app(port, environment);
  ASSERT_TRUE(app.ready()) << app.process().output();

  // Connected, and then the saved point is put back and published.
  auto connected = app.waitForState([](const Json& s) { return s["connected"] == true && isSavedPoint(s["location"]); },
                                    kConnectLimit);
  ASSERT_TRUE(connected) << app.process().output();
  EXPECT_EQ((*connected)["device"]["name"], "iPhone simulado");

  // The saved point exactly, then beats displaced by at most 1.5 m, a beat period apart.
  const Json got = app.records("locations", 3, 25s);
  ASSERT_GE(got.size(), 3u) << got.dump();
  EXPECT_TRUE(isSavedRecord(got[0])) << got[0].dump();
  const double lonRadius = kBeatRadius / std::cos(kLat * M_PI / 180);
  for (size_t i : {1u, 2u}) {
    const double dLat = got[i]["lat"].get<double>() - kLat, dLon = got[i]["lon"].get<double>() - kLon;
    EXPECT_LE(std::abs(dLat), kBeatRadius) << got[i].dump();
    EXPECT_LE(std::abs(dLon), lonRadius) << got[i].dump();
    EXPECT_FALSE(isSavedRecord(got[i])) << "a beat is displaced";
  }
  EXPECT_GE(got[2]["at"].get<int64_t>() - got[1]["at"].get<int64_t>(), 7900) << "beats keep their period";
  const Json status = app.status();
  EXPECT_TRUE(isSavedPoint(status["location"])) << "beats do not move the published point: " << status.dump();
  EXPECT_EQ(status["connected"], true);

  ASSERT_TRUE(app.process().waitForLine("msg=\"conexiones por Wi-Fi activadas en el iPhone\"", 5s));
  EXPECT_EQ(app.devsim("GET", "/devices/" + app.udid())["wifi_connections"], true);

  // Unplugged: a beat finds the session broken, the next pass finds no device.
  app.change({{"plugged", false}});
  const size_t beforeReplug = app.records("locations", 0, 0ms).size();
  auto lost =
      app.waitForState([](const Json& s) { return s["connected"] == false && stepOf(s) == "connect"; }, kConnectLimit);
  ASSERT_TRUE(lost) << app.process().output();
  EXPECT_TRUE(lost->value("device", Json()).is_null());

  app.change({{"plugged", true}});
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit))
      << app.process().output();
  const Json again = app.records("locations", beforeReplug + 1, 5s);
  ASSERT_GT(again.size(), beforeReplug);
  EXPECT_TRUE(isSavedRecord(again[beforeReplug])) << "the reconnection sends the saved point exactly";

  // The program ends on SIGTERM and takes its simulated iPhone with it.
  app.process().signal(SIGTERM);
  EXPECT_EQ(app.process().wait(5s), 0);
  EXPECT_FALSE(http::request("GET", app.control(), "/devices", "", 1s)) << "the simulator is gone";
  EXPECT_EQ(linesWith(app.process(), "conexiones por Wi-Fi activadas en el iPhone"), 1u)
      << "switched on once, not again after the replug";
}

// The tunnel's stream is cut under a working session (the device side of a pulled cable, while
// the multiplexer still lists the device): the session ends with its proxied connections, and
// the program opens a new tunnel and puts the saved point back.
TEST_F(SimAppTest, ACutTunnelStreamIsRebuiltAndTheSavedPointReturns) {
  makeDirs(tmp.path() + "/state").value();
  writeFileAtomic(tmp.path() + "/state/desired.json", R"({"lat":40.4168,"lon":-3.7038})").value();
  SimApp app(port, env());
  ASSERT_TRUE(app.ready()) << app.process().output();
  ASSERT_TRUE(app.waitForState([](const Json& s) { return s["connected"] == true; }, kConnectLimit))
      << app.process().output();
  const size_t before = app.records("locations", 1, 5s).size();
  ASSERT_GE(before, 1u);
  EXPECT_EQ(app.devsim("GET", "/devices/" + app.udid())["tunnel"]["mode"], "packets");

  app.change({{"packet_fault", "drop"}});
  auto rebuilt = app.waitForState([](const Json& s) { return s["connected"] == true && s["reconnects"] == 1; },
                                  kConnectLimit);
  ASSERT_TRUE(rebuilt) << app.process().output();
  const Json again = app.records("locations", before + 1, 5s);
  ASSERT_GT(again.size(), before);
  EXPECT_TRUE(isSavedRecord(again[before])) << "the new session sends the saved point exactly";
}

// The command-line client on a Mac's PATH is a symbolic link into Morvane.app: the simulator is
// looked for beside the program file, not beside the link.
TEST_F(SimAppTest, StartedThroughASymbolicLinkFindsTheSimulatorBesideTheProgram) {
  const std::string link = tmp.path() + "/bin/morvane";
  std::filesystem::create_symlink(binPath("morvane"), link);
  SimApp app(port, env(), link);
  EXPECT_TRUE(app.ready()) << app.process().output();
}

TEST_F(SimAppTest, ADeviceThatIsNotReadyNamesTheStepToTake) {
  checkSteps({
      {{{"product_version", "16.7"}}, "unsupported", "iOS 16.7"},
      {{{"trust", "untrusted"}}, "trust", ""},
      {{{"developer_mode", false}}, "devmode", ""},
      {{{"hub_offered", false}}, "devmode", ""},
  });
}

// Reached over the network only, a device has no tunnel yet; the diagnosis reaches it over its
// network entry, so a ready one is not sent back to the trust step.
TEST_F(SimAppTest, ADeviceOnTheNetworkOnlyIsDiagnosedAsItIs) {
  checkSteps({
      {{{"link", "network"}}, "", ""},
      {{{"link", "network"}, {"product_version", "16.7"}}, "unsupported", "iOS 16.7"},
      {{{"link", "network"}, {"developer_mode", false}}, "devmode", ""},
  });
}

// What the State says while the simulator starts and once it is not running (the user's texts).
constexpr const char* kStarting = "Arrancando el iPhone simulado";
constexpr const char* kNotRunning = "El iPhone simulado no está en marcha";

bool errorSays(const Json& state, const char* text) {
  return state.value("error", "").find(text) != std::string::npos;
}

class SimStartTest : public AppTest {
 protected:
  std::unique_ptr<Child> startSim(std::vector<std::string> environment) {
    return start({"-sim", "-no-open", "-v", "-port", std::to_string(port)}, std::move(environment));
  }
};

TEST_F(SimStartTest, ASimulatorThatStartsLateLeavesTheProgramServingAndIsUsedOnceUp) {
  const std::string hold = tmp.path() + "/hold";
  ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
  std::vector<std::string> environment = env();
  environment.push_back("MORVANE_DEVSIM_HOLD=" + hold);
  auto app = startSim(environment);
  ASSERT_TRUE(app->waitForLine("start held until", kPassLimit)) << app->output();
  ASSERT_TRUE(app->waitForLine("interfaz disponible", kPassLimit)) << app->output();
  StateStream states(port);
  auto starting = states.waitFor([](const Json& s) { return errorSays(s, kStarting); }, kPassLimit);
  ASSERT_TRUE(starting) << app->output();
  EXPECT_EQ((*starting)["connected"], false);

  // Read and write, so opening it neither blocks nor loses the byte before the simulator reads.
  Fd release(::open(hold.c_str(), O_RDWR));
  ASSERT_TRUE(release.valid());
  ASSERT_EQ(::write(release.get(), "x", 1), 1);
  ASSERT_TRUE(states.waitFor([](const Json& s) { return s["connected"] == true; }, kConnectLimit))
      << app->output();
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kExitLimit), 0) << app->output();
}

TEST_F(SimStartTest, ASimulatorThatNeverComesUpIsReportedAndTheProgramGoesOn) {
  std::vector<std::string> environment = env();
  environment.push_back(R"(MORVANE_DEVSIM_DEVICE={"link":"bluetooth"})");  // devsim refuses it and ends
  auto app = startSim(environment);
  ASSERT_TRUE(app->waitForLine("interfaz disponible", kPassLimit)) << app->output();
  StateStream states(port);
  auto failed = states.waitFor([](const Json& s) { return errorSays(s, kNotRunning); }, kPassLimit);
  ASSERT_TRUE(failed) << app->output();
  EXPECT_EQ((*failed)["connected"], false);
  EXPECT_FALSE(app->wait(0ms)) << "the program keeps serving";
  EXPECT_NE(app->lineWith("no se pudo arrancar el iPhone simulado"), "") << "the detail is in the log";
  app->signal(SIGTERM);
  EXPECT_EQ(app->wait(kExitLimit), 0) << app->output();
}

}  // namespace
}  // namespace morvane
