// What the command line refuses before it sends anything: route points the device cannot take,
// more points than a route may hold, GPX files too large to be a route, and a start-at-login
// word with more than one argument. A stand-in for the application counts what reaches it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fmt/format.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/socket.hpp"
#include "cli_fixture.hpp"
#include "engine/state.hpp"
#include "http/api.hpp"
#include "http/server.hpp"
#include "shell/cli_args.hpp"
#include "shell/gpx_file.hpp"

extern char** environ;

namespace morvane {
namespace {

using namespace std::chrono_literals;

// Answers /api/status as the application does, so the command line takes it for one, and
// counts every other request.
class StandInApp {
 public:
  explicit StandInApp(int port)
      : server_([this](http::ResponseWriter& w, http::Request& r) {
          if (r.path() == "/api/status") return http::writeJSON(w, 200, *encodeState(State{}));
          ++asked;
          http::failJSON(w, 409, Error("no hay dispositivo conectado"));
        }) {
    serving_ = std::thread([this, l = *listenTcp("127.0.0.1", port)]() mutable { (void)server_.serve(std::move(l)); });
  }
  ~StandInApp() {
    server_.shutdown(1s);
    serving_.join();
  }

  std::atomic<int> asked{0};

 private:
  http::Server server_;
  std::thread serving_;
};

// A track as devices record it, one point a second with its elevation and time: the size a
// real file of that many points has.
std::string recordedTrack(size_t points, const std::string& first = "") {
  std::string doc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<gpx version=\"1.1\" creator=\"prueba\" xmlns=\"http://www.topografix.com/GPX/1/1\">\n"
      " <trk><name>Paseo</name><trkseg>\n" +
      first;
  for (size_t i = 0; i < points; ++i) {
    doc += fmt::format(
        "  <trkpt lat=\"{:.7f}\" lon=\"{:.7f}\">\n   <ele>{:.1f}</ele>\n   <time>2024-05-01T{:02}:{:02}:{:02}Z</time>\n"
        "  </trkpt>\n",
        40.4 + 1e-5 * static_cast<double>(i % 997), -3.7 + 1e-5 * static_cast<double>(i / 997), 650.0 + i % 10,
        i / 3600 % 24, i / 60 % 60, i % 60);
  }
  return doc + " </trkseg></trk>\n</gpx>\n";
}

class CliRouteChecks : public CliTest {
 protected:
  std::string file(const std::string& name, const std::string& content) {
    const std::string path = tmp.path() + "/" + name;
    writeFileAtomic(path, content).value();
    return path;
  }
  std::string usageError(const std::string& message) { return "morvane: " + message + "\n\n" + usageText(); }
};

const std::string kTooMany = "la ruta no puede tener mas de 50000 puntos";
const std::string kTooLarge =
    " pesa más de 8 MiB, lo máximo para un GPX; quita del archivo lo que la ruta no usa (horas, altitudes, "
    "extensiones) o divide la ruta en varios archivos";

TEST_F(CliRouteChecks, RefusedBeforeAnythingIsSent) {
  std::vector<std::string> manyPoints = {"route"};
  manyPoints.insert(manyPoints.end(), 50001, "40.4,-3.7");
  const std::string nearLimit = file("casi.gpx", recordedTrack(49999));
  const std::string farLatitude = file("lejos.gpx", recordedTrack(2, "<trkpt lat=\"1e308\" lon=\"0\"/>\n"));
  const std::string swapped = file("al-reves.gpx", recordedTrack(1, "<trkpt lat=\"140.4\" lon=\"-3.7\"/>\n"));
  const std::string tooMany = file("largo.gpx", recordedTrack(50001));
  const std::string oversized = file("grande.gpx", "<gpx>" + std::string(kMaxGPXBytes - 4, '\n'));

  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"a latitude beyond the pole", {"route", "95,0", "96,0"}, 2, usageError("\"95,0\" está fuera de rango")},
      {"a longitude beyond any place", {"route", "0,1", "0,-1e308"}, 2, usageError("\"0,-1e308\" está fuera de rango")},
      {"one point past the limit", manyPoints, 2, usageError(kTooMany)},
      {"the file's points and the arguments together",
       {"route", "-gpx", nearLimit, "40.5,-3.7", "40.6,-3.7"},
       2,
       usageError(kTooMany)},
      {"a GPX latitude beyond any place",
       {"route", "-gpx", farLatitude},
       1,
       "morvane: " + farLatitude +
           ": línea 4: la latitud \"1e308\" está fuera de rango (tiene que estar entre -90 y 90)\n"},
      {"a GPX point with latitude and longitude swapped",
       {"route", "-gpx", swapped},
       1,
       "morvane: " + swapped +
           ": línea 4: la latitud \"140.4\" está fuera de rango (tiene que estar entre -90 y 90); ¿están la latitud y "
           "la longitud al revés?\n"},
      {"a GPX point past the limit", {"route", "-gpx", tooMany}, 1, "morvane: " + tooMany + ": " + kTooMany + "\n"},
      {"a GPX file one byte past the cap", {"route", "-gpx", oversized}, 1, "morvane: " + oversized + kTooLarge + "\n"},
      {"an endless file", {"route", "-gpx", "/dev/zero"}, 1, "morvane: /dev/zero" + kTooLarge + "\n"},
      {"autostart with two words",
       {"autostart", "on", "off"},
       2,
       usageError("autostart espera on u off, no \"on off\"")},
  };
  StandInApp app(port);
  for (const auto& c : cases) {
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    EXPECT_EQ(app.asked, 0) << c.name << ": nothing may be sent";
  }

  // The largest route, recorded with times and elevations, fits the cap and is sent.
  const std::string largest = file("mayor.gpx", recordedTrack(50000));
  const CliRun sent = cli({"route", "-gpx", largest});
  EXPECT_EQ(sent.err, "morvane: no hay dispositivo conectado\n");
  EXPECT_EQ(app.asked, 1);
  // The stand-in passes for the application: one word goes through it.
  EXPECT_EQ(cli({"autostart", "on"}).status, 1);
  EXPECT_EQ(app.asked, 2);
}

// One run of the command line and the most memory it held, as the kernel counted it when
// reaping it (no sampling can miss the peak). Killed at a generous limit, should it never end.
struct MeasuredRun {
  int status = -1;
  long peakKiB = 0;
};

MeasuredRun measured(std::vector<std::string> args) {
  args.insert(args.begin(), binPath("morvane"));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, argv[0], &quiet, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&quiet);
  if (spawned != 0) return {};

  std::mutex mu;
  std::condition_variable_any reaped;
  std::jthread safetyNet([&](std::stop_token stop) {
    std::unique_lock lock(mu);
    if (!reaped.wait_for(lock, stop, 60s, [] { return false; }) && !stop.stop_requested()) ::kill(pid, SIGKILL);
  });
  int st = 0;
  rusage usage{};
  while (::wait4(pid, &st, 0, &usage) < 0 && errno == EINTR) {
  }
  safetyNet.request_stop();
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, usage.ru_maxrss};
}

TEST_F(CliRouteChecks, GPXCapsKeepMemorySmall) {
#ifdef __SANITIZE_THREAD__
  constexpr long kSanitizerFactor = 4;
#else
  constexpr long kSanitizerFactor = 1;
#endif
  const long base = measured({"help"}).peakKiB;
  ASSERT_GT(base, 0);
  const std::string tooMany = file("largo.gpx", recordedTrack(50001));
  const std::string dense = file(
      "denso.gpx", "<gpx>\n" + [] {
        // As many points as the cap allows, each as short as a point can be written.
        std::string points;
        while (points.size() + 40 < kMaxGPXBytes) points += "<wpt lat=\"1\" lon=\"2\"/>\n";
        return points;
      }() + "</gpx>\n");
  for (const std::string& path : {tooMany, dense, std::string("/dev/zero")}) {
    const MeasuredRun run = measured({"route", "-gpx", path});
    EXPECT_EQ(run.status, 1) << path;
    // Reading used to grow without bound (7 GB for /dev/zero, 2.4 GB for ten million points); the
    // densest file the cap lets through costs about 60 MB more than the usage text does, several
    // times that under the thread sanitizer, which shadows every allocation.
    EXPECT_LT(run.peakKiB - base, kSanitizerFactor * 192 * 1024)
        << path << ": " << run.peakKiB << " KiB at peak, " << base << " KiB for the usage text";
  }
}

}  // namespace
}  // namespace morvane
