// What the command line asks of the application for the words that move the phone (walk, pause,
// resume, a route at its GPX's pace), against a stand-in that records every request and answers
// with a State, or with the refusal the test sets.

#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/socket.hpp"
#include "cli_fixture.hpp"
#include "engine/state.hpp"
#include "http/api.hpp"
#include "http/server.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

struct Asked {
  std::string method, path, body;
  bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Asked& a) {
  return os << a.method << " " << a.path << " " << a.body;
}

class RecordingApp {
 public:
  explicit RecordingApp(int port)
      : server_([this](http::ResponseWriter& w, http::Request& r) {
          std::unique_lock lock(mu_);
          asked_.push_back({r.method(), r.path(), r.body().value_or("?")});
          changed_.notify_all();
          changed_.wait(lock, [&] { return !held_.contains(r.path()); });
          if (auto refusal = refusals_.find(r.path()); refusal != refusals_.end())
            return http::failJSON(w, 409, Error(refusal->second));
          State s;
          s.location = std::array{40.4168, -3.7038};
          http::writeJSON(w, 200, *encodeState(s));
        }) {
    serving_ = std::thread([this, l = *listenTcp("127.0.0.1", port)]() mutable { (void)server_.serve(std::move(l)); });
  }
  ~RecordingApp() {
    release();
    server_.shutdown(1s);
    serving_.join();
  }

  // Requests to `path` are answered 409 with `text` from now on.
  void refuse(const std::string& path, const std::string& text) {
    std::lock_guard lock(mu_);
    refusals_[path] = text;
  }
  // Requests to `path` wait for release() before they are answered.
  void hold(const std::string& path) {
    std::lock_guard lock(mu_);
    held_.insert(path);
  }
  void release() {
    std::lock_guard lock(mu_);
    held_.clear();
    changed_.notify_all();
  }
  // What was asked so far, once there are at least `count` requests or at the limit.
  std::vector<Asked> asked(size_t count = 0, std::chrono::milliseconds limit = 15s) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, limit, [&] { return asked_.size() >= count; });
    return asked_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    asked_.clear();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Asked> asked_;
  std::map<std::string, std::string> refusals_;
  std::set<std::string> held_;
  http::Server server_;
  std::thread serving_;
};

const std::string kStateLines = "iPhone:    sin conectar\nubicación: 40.416800, -3.703800\n";
const std::string kWalkingLine = "Caminando. Pulsa Ctrl-C para parar.";
const std::string kWalking = kWalkingLine + "\n";
const Asked kStopWalk{"POST", "/api/walk/stop", ""};

class CliMoves : public CliTest {
 protected:
  std::unique_ptr<Child> startWalk(std::vector<std::string> args) {
    std::vector<std::string> environment = env();
    environment.push_back("MORVANE_PORT=" + std::to_string(port));
    args.insert(args.begin(), {"morvane", "walk"});
    return std::make_unique<Child>(std::move(args), std::move(environment), true);
  }
};

TEST_F(CliMoves, WalkHoldsUntilStoppedThenEndsTheWalk) {
  RecordingApp app(port);
  const struct {
    std::vector<std::string> args;
    int signal;
    std::string body;
  } cases[] = {
      {{"-speed", "7", "ne"}, SIGINT, R"({"heading":45,"speed_kmh":7})"},
      {{"--", "-90"}, SIGTERM, R"({"heading":270,"speed_kmh":5})"},
  };
  for (const auto& c : cases) {
    app.forget();
    auto walk = startWalk(c.args);
    ASSERT_TRUE(walk->waitForLine(kWalkingLine, 15s)) << walk->output();
    // The walk goes on: the word has started it and asks nothing more until it is told to stop.
    EXPECT_EQ(app.asked(), (std::vector<Asked>{{"POST", "/api/walk", c.body}}));
    walk->signal(c.signal);
    EXPECT_EQ(walk->wait(kExitLimit), 0) << walk->output();
    EXPECT_EQ(app.asked(2), (std::vector<Asked>{{"POST", "/api/walk", c.body}, kStopWalk}));
    ASSERT_TRUE(walk->waitForEnd(kStreamsLimit));
    EXPECT_EQ(walk->output(), kStateLines + kWalking + kStateLines);
  }
}

TEST_F(CliMoves, ACtrlCWhileTheWalkStartsStillEndsIt) {
  RecordingApp app(port);
  app.hold("/api/walk");
  auto walk = startWalk({"s"});
  ASSERT_EQ(app.asked(1).size(), 1u);
  walk->signal(SIGINT);
  // The signal has been sent before the answer: it is held, not lost, and not the end of the word.
  app.release();
  EXPECT_EQ(walk->wait(kExitLimit), 0) << walk->output();
  EXPECT_EQ(app.asked(2), (std::vector<Asked>{{"POST", "/api/walk", R"({"heading":180,"speed_kmh":5})"}, kStopWalk}));
}

TEST_F(CliMoves, RefusalsExitWithOneAndTheirText) {
  RecordingApp app(port);
  const std::string noStart = "elige antes un punto en el mapa: el paseo empieza en él";
  const std::string noRoute = "no hay ninguna ruta en marcha";
  app.refuse("/api/walk", noStart);
  app.refuse("/api/route/pause", noRoute);
  app.refuse("/api/route/resume", noRoute);
  const struct {
    std::vector<std::string> args;
    std::string path, error;
  } cases[] = {
      {{"walk", "n"}, "/api/walk", noStart},
      {{"pause"}, "/api/route/pause", noRoute},
      {{"resume"}, "/api/route/resume", noRoute},
  };
  for (const auto& c : cases) {
    app.forget();
    const CliRun run = cli(c.args);
    EXPECT_EQ(run.status, 1) << c.path;
    EXPECT_EQ(run.out, "") << c.path << ": a refused walk is not waited on";
    EXPECT_EQ(run.err, "morvane: " + c.error + "\n");
    ASSERT_EQ(app.asked().size(), 1u) << c.path;
    EXPECT_EQ(app.asked()[0].path, c.path);
  }
}

TEST_F(CliMoves, PauseAndResumePrintTheState) {
  RecordingApp app(port);
  for (const std::string word : {"pause", "resume"}) {
    app.forget();
    const CliRun run = cli({word});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, kStateLines);
    EXPECT_EQ(app.asked(), (std::vector<Asked>{{"POST", "/api/route/" + word, ""}}));
  }
}

TEST_F(CliMoves, ARouteAtItsGPXPaceSendsItsTimes) {
  RecordingApp app(port);
  const std::string path = tmp.path() + "/paseo.gpx";
  const std::string untimed = tmp.path() + "/sin-horas.gpx";
  writeFileAtomic(path,
                  "<gpx><trk><trkseg>\n"
                  "<trkpt lat=\"40.4168\" lon=\"-3.7038\"><time>2024-05-01T10:00:00Z</time></trkpt>\n"
                  "<trkpt lat=\"40.4172\" lon=\"-3.7038\"><time>2024-05-01T12:00:42.5+02:00</time></trkpt>\n"
                  "</trkseg></trk></gpx>\n")
      .value();
  writeFileAtomic(untimed,
                  "<gpx><trk><trkseg>\n"
                  "<trkpt lat=\"40.4168\" lon=\"-3.7038\"><time>2024-05-01T10:00:00Z</time></trkpt>\n"
                  "<trkpt lat=\"40.4172\" lon=\"-3.7038\"/>\n"
                  "</trkseg></trk></gpx>\n")
      .value();

  CliRun run = cli({"route", "-gpx", path, "-gpx-times", "-time-scale", "2", "-circuit"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, kStateLines);
  EXPECT_EQ(app.asked(),
            (std::vector<Asked>{{"POST", "/api/route",
                                 R"({"points":[[40.4168,-3.7038],[40.4172,-3.7038]],"speed_kmh":5,"loop":false,)"
                                 R"("circuit":true,"times":[0,42.5],"time_scale":2})"}}));

  app.forget();
  run = cli({"route", "-gpx", untimed, "-gpx-times"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "morvane: " + untimed +
                         ": línea 3: el punto no tiene hora (<time>); para ir al ritmo del GPX cada punto necesita la "
                         "suya: quita -gpx-times o usa un GPX con horas\n");
  // Without -gpx-times the same file is a plain route.
  run = cli({"route", "-gpx", untimed, "-vary", "20"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(app.asked(), (std::vector<Asked>{{"POST", "/api/route",
                                              R"({"points":[[40.4168,-3.7038],[40.4172,-3.7038]],"speed_kmh":5,)"
                                              R"("loop":false,"speed_variation":20})"}}));
}

}  // namespace
}  // namespace morvane
