// The diagnostics report of the whole program: a fault at each step of a connection is named as
// the step that failed, with the steps before it ok; `morvane diagnostico` prints the running
// program's report, or one of its own when none runs; and no report carries the device's full
// identifier, the pairing's identities, its keys or the device's Wi-Fi address.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "cli_fixture.hpp"
#include "device/usb/plist.hpp"
#include "device/usb/usbmux.hpp"
#include "http/client.hpp"
#include "sim_app.hpp"
#include "testkit/devsim_process.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

constexpr Millis kRequestLimit = 45s;  // a forced attempt, or a report's device survey, on a loaded machine
constexpr size_t kStepCount = 7;       // multiplexer to location channel

// The newest attempt's steps: name → "outcome, N ms, detail".
std::map<std::string, std::string> newestSteps(const std::string& report) {
  std::map<std::string, std::string> steps;
  const std::string heading = "== Últimos intentos de conexión ==\n";
  size_t at = report.find(heading);
  if (at == std::string::npos) return steps;
  at = report.find('\n', at + heading.size()) + 1;  // past the attempt's own line
  while (report.compare(at, 2, "  ") == 0) {
    const size_t end = report.find('\n', at);
    const std::string line = report.substr(at + 2, end - at - 2);
    const size_t colon = line.find(": ");
    steps[line.substr(0, colon)] = line.substr(colon + 2);
    at = end + 1;
  }
  return steps;
}

// Whether the newest attempt has reached `failing` and failed there with `detail`.
bool failsAt(const std::string& report, const std::string& failing, const std::string& detail) {
  const auto steps = newestSteps(report);
  const auto step = steps.find(failing);
  return step != steps.end() && step->second.starts_with("fallo, ") && step->second.find(detail) != std::string::npos;
}

// The failing step fails with `detail`, and each step that comes before it in an attempt is ok.
void expectFailingStep(const std::string& report, const std::string& failing, const std::string& detail,
                       const std::vector<std::string>& before) {
  const auto steps = newestSteps(report);
  ASSERT_TRUE(steps.contains(failing)) << report;
  EXPECT_TRUE(steps.at(failing).starts_with("fallo, ")) << failing << "\n" << report;
  EXPECT_NE(steps.at(failing).find(detail), std::string::npos) << failing << "\n" << report;
  for (const std::string& step : before) {
    ASSERT_TRUE(steps.contains(step)) << report;
    EXPECT_TRUE(steps.at(step).starts_with("ok, ")) << step << "\n" << report;
  }
}

void expectNoSecrets(const std::string& report, const std::vector<std::string>& secrets) {
  ASSERT_FALSE(report.empty());
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(report.find(secret), std::string::npos) << secret << "\n" << report;
  }
  EXPECT_EQ(report.find("-----BEGIN"), std::string::npos) << report;
}

// The simulators' host identities, as their identity cache keeps them: "HostID <id>" first.
std::vector<std::string> cachedHostIds() {
  std::vector<std::string> ids;
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(devsimCacheDir(), ec)) {
    std::ifstream in(f.path());
    std::string first;
    if (std::getline(in, first) && first.starts_with("HostID ")) ids.push_back(first.substr(7));
  }
  return ids;
}

Result<std::string> getReport(int port) {
  auto answer = http::request("GET", "127.0.0.1:" + std::to_string(port), "/api/diagnostics", "", kRequestLimit);
  if (!answer) return fail(answer.error());
  if (answer->status != 200) return fail("status " + std::to_string(answer->status) + ": " + answer->body);
  return answer->body;
}

class Diagnostics : public CliTest {};

TEST_F(Diagnostics, AFaultAtEachStepIsNamedWithTheStepsBeforeItOk) {
  struct Case {
    Json settings;
    std::string failing, detail;
    std::vector<std::string> before;
  };
  const std::vector<Case> cases = {
      {{{"plugged", false}}, "multiplexor USB", "0 dispositivos", {}},
      {{{"trust", "untrusted"}}, "emparejamiento", "no pair record", {"multiplexor USB"}},
      {{{"lockdown_faults", {{"refuse_connect", true}}}},
       "lockdown",
       "connection refused",
       {"multiplexor USB", "emparejamiento"}},
      {{{"tunnel_fault", "refuse"}},
       "túnel",
       "último arranque fallido",
       {"multiplexor USB", "emparejamiento", "lockdown"}},
      {{{"rsd_behaviour", "silent"}},
       "descubrimiento de servicios",
       "puertos probados",
       {"multiplexor USB", "emparejamiento", "lockdown", "túnel"}},
      {{{"hub_offered", false}},
       "hub de instrumentos",
       "no está entre los servicios ofrecidos",
       {"multiplexor USB", "emparejamiento", "lockdown", "túnel", "descubrimiento de servicios"}},
  };
  std::vector<int> ports = {port};
  while (ports.size() < cases.size()) {
    if (const int p = freePort(); std::ranges::find(ports, p) == ports.end()) ports.push_back(p);
  }
  struct Outcome {
    Result<std::string> report = fail("no arrancó");
    std::string udid, log;
  };
  std::vector<std::future<Outcome>> running;
  for (size_t i = 0; i < cases.size(); ++i) {
    running.push_back(std::async(std::launch::async, [&, i] {
      Outcome out;
      std::vector<std::string> environment = env(tmp.path() + "/state" + std::to_string(i));
      environment.push_back("MORVANE_DEVSIM_DEVICE=" + cases[i].settings.dump());
      SimApp app(ports[i], environment);
      if (app.ready()) {
        out.udid = app.udid();
        // The first pass has failed. On a loaded machine a forced attempt can still find the
        // tunnel starting, which it reports as such: force attempts until one reaches the case's
        // step, or the limit, and judge the last report.
        if (app.waitForState([](const Json& s) { return !s.value("error", "").empty(); }, kConnectLimit)) {
          const auto deadline = std::chrono::steady_clock::now() + kConnectLimit;
          for (;;) {
            (void)http::request("POST", "127.0.0.1:" + std::to_string(ports[i]), "/api/connect", "", kRequestLimit);
            out.report = getReport(ports[i]);
            if (!out.report || failsAt(*out.report, cases[i].failing, cases[i].detail) ||
                std::chrono::steady_clock::now() > deadline)
              break;
            std::this_thread::sleep_for(250ms);
          }
        }
      }
      out.log = app.process().output();
      return out;
    }));
  }
  std::vector<Outcome> outcomes;
  for (auto& r : running) outcomes.push_back(r.get());
  const std::vector<std::string> hostIds = cachedHostIds();
  EXPECT_FALSE(hostIds.empty());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Outcome& out = outcomes[i];
    const Case& c = cases[i];
    SCOPED_TRACE(c.settings.dump());
    ASSERT_TRUE(out.report) << out.report.error().text() << "\n" << out.log;
    expectFailingStep(*out.report, c.failing, c.detail, c.before);
    std::vector<std::string> secrets = hostIds;
    secrets.push_back(out.udid);
    secrets.push_back("aa:bb:cc:dd:ee:01");  // the simulated device's Wi-Fi address
    expectNoSecrets(*out.report, secrets);
  }
}

TEST_F(Diagnostics, WithoutAMultiplexerTheFirstStepFailsAndSaysWhy) {
  std::vector<std::string> environment = env();
  environment.push_back("USBMUXD_SOCKET_ADDRESS=UNIX:" + tmp.path() + "/sin-usbmuxd");
  auto app = start({"-usb-only", "-no-open", "-port", std::to_string(port)}, environment);
  ASSERT_TRUE(app->waitForLine("interfaz disponible", 15s)) << app->output();
  (void)http::request("POST", "127.0.0.1:" + std::to_string(port), "/api/connect", "", kRequestLimit);
  const auto report = getReport(port);
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_NE(report->find("Accesible: no: "), std::string::npos) << *report;
  EXPECT_NE(report->find("UNIX:" + tmp.path() + "/sin-usbmuxd (USBMUXD_SOCKET_ADDRESS)"), std::string::npos);
  expectFailingStep(*report, "multiplexor USB", "usbmux", {});
}

// What the simulator's pair record holds that no report may show.
std::vector<std::string> pairRecordSecrets(const RunningDevsim& devsim, const std::string& udid) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", devsim.usbmux.c_str(), 1);
  auto record = device::readPairRecord(udid);
  ::unsetenv("USBMUXD_SOCKET_ADDRESS");
  if (!record) return {};
  std::vector<std::string> secrets = {udid};
  for (const char* key : {"HostID", "SystemBUID", "WiFiMACAddress"}) {
    if (auto text = device::stringValue(plist_dict_get_item(record->get(), key))) secrets.push_back(*text);
  }
  return secrets;
}

TEST_F(Diagnostics, TheCommandPrintsTheRunningProgramsReportOrMakesItsOwn) {
  auto devsim = startDevsim();
  ASSERT_TRUE(devsim) << devsim.error().text();
  std::string udid;
  {
    SimApp app(port, env(), *devsim);
    ASSERT_TRUE(app.ready()) << app.process().output();
    udid = app.udid();
    ASSERT_TRUE(app.waitForState([](const Json& s) { return s.value("connected", false); }, kConnectLimit))
        << app.process().output();
    ASSERT_EQ(cli({"set", "40.41678", "-3.70379"}).status, 0);
    const CliRun run = cli({"diagnostico"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(run.out.starts_with("Informe de diagnóstico de Morvane\n")) << run.out;
    // The user's position is theirs: to about 100 m, as a trace keeps it.
    EXPECT_NE(run.out.find("\"location\":[40.417,-3.704]"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("40.41678"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Morvane no está abierto"), std::string::npos);
    const auto steps = newestSteps(run.out);
    ASSERT_EQ(steps.size(), kStepCount) << run.out;
    EXPECT_TRUE(steps.at("canal de ubicación").starts_with("ok, ")) << run.out;
    for (const char* part :
         {"\n== Estado ==\n{", "\n== Registro (últimas ", "Emparejado: sí", "Modo Desarrollador: activado"})
      EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
    const auto secrets = pairRecordSecrets(*devsim, udid);
    ASSERT_EQ(secrets.size(), 4u);
    expectNoSecrets(run.out, secrets);
  }

  // No program on the port: the report is made here, from the multiplexer and the device.
  const CliRun run = cli({"diagnostico"}, {"USBMUXD_SOCKET_ADDRESS=" + devsim->usbmux});
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* part : {"Morvane no está abierto", "iPhone simulado", "Emparejado: sí",
                           "Confía en este ordenador: sí", "Modo Desarrollador: activado"})
    EXPECT_NE(run.out.find(part), std::string::npos) << part << "\n" << run.out;
  for (const char* absent : {"== Últimos intentos", "== Estado", "== Registro"})
    EXPECT_EQ(run.out.find(absent), std::string::npos) << absent;
  expectNoSecrets(run.out, pairRecordSecrets(*devsim, udid));

  const CliRun extra = cli({"diagnostico", "ya"});
  EXPECT_EQ(extra.status, 2);
  EXPECT_NE(extra.err.find("diagnostico no lleva argumentos"), std::string::npos) << extra.err;
}

}  // namespace
}  // namespace morvane
