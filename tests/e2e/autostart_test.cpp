// Start at login from the terminal and through a running application, with a fake systemctl that
// records its arguments and, like the real one, ends the unit's running copy when it stops it.
// The launchd backend is covered the same way in the shell unit tests.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "base/socket.hpp"
#include "cli_fixture.hpp"
#include "http/client.hpp"
#include "http/server.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

class AutostartProcess : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    const std::string script = "#!/bin/sh\necho \"$*\" >> '" + tmp.path() +
                               "/calls'\n"
                               "if [ \"$2\" = stop ] && [ -f '" +
                               tmp.path() + "/agent.pid' ]; then kill -TERM \"$(cat '" + tmp.path() +
                               "/agent.pid')\"; fi\n";
    writeFileAtomic(tmp.path() + "/bin/systemctl", script, 0755).value();
  }

  std::vector<std::string> appEnv(bool agent) const {
    std::vector<std::string> e = env();
    e.push_back("XDG_CONFIG_HOME=" + tmp.path() + "/config");
    if (agent) e.push_back("MORVANE_SERVICE=morvane.service");
    return e;
  }
  CliRun autostart(std::vector<std::string> args) {
    args.insert(args.begin(), "autostart");
    return cli(std::move(args), {"XDG_CONFIG_HOME=" + tmp.path() + "/config"});
  }
  std::string calls() {
    std::string text = readFile(tmp.path() + "/calls").value_or("");
    (void)removeFile(tmp.path() + "/calls");
    return text;
  }
  std::unique_ptr<Child> startApp(bool agent) {
    auto app = start({"-no-open", "-port", std::to_string(port)}, appEnv(agent));
    EXPECT_TRUE(app->waitForLine("msg=\"interfaz disponible\"", 5s)) << app->output();
    return app;
  }
  std::string unitPath() const { return tmp.path() + "/config/systemd/user/morvane.service"; }
};

TEST_F(AutostartProcess, FromTheTerminalWithoutTheApp) {
  // Something answers on the port: the bare word must not ask it anything.
  std::atomic<int> asked{0};
  http::Server listener([&](http::ResponseWriter& w, http::Request&) {
    ++asked;
    http::writeTextError(w, 404, "no");
  });
  std::thread serving([&, l = *listenTcp("127.0.0.1", port)]() mutable { (void)listener.serve(std::move(l)); });
  CliRun run = autostart({});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "inicio automático: desactivado\n");
  EXPECT_EQ(asked, 0);
  listener.shutdown(1s);
  serving.join();

  run = autostart({"on"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "inicio automático activado: Morvane arrancará al iniciar sesión y se relanzará si se cierra\n");
  char resolved[PATH_MAX];
  ASSERT_TRUE(::realpath(binPath("morvane").c_str(), resolved));
  const std::string unit = readFile(unitPath()).value_or("");
  EXPECT_NE(unit.find("ExecStart=\"" + std::string(resolved) + "\" -no-open\n"), std::string::npos) << unit;
  EXPECT_EQ(calls(), "--user daemon-reload\n--user enable --now morvane.service\n");
  EXPECT_EQ(autostart({}).out, "inicio automático: activado\n");

  run = autostart({"off"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "inicio automático desactivado\n");
  EXPECT_FALSE(readFile(unitPath()));
  EXPECT_EQ(calls(), "--user disable morvane.service\n--user stop morvane.service\n");
  EXPECT_EQ(autostart({"off"}).status, 0) << "off when never on";
}

TEST_F(AutostartProcess, OnThroughTheAppHandsOverToTheSystem) {
  auto app = startApp(false);
  const CliRun run = autostart({"on"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "inicio automático activado; Morvane pasa a segundo plano\n");
  EXPECT_EQ(app->wait(5s), 0) << "the terminal's copy leaves the port to the system's";
  EXPECT_TRUE(app->waitForLine("msg=cerrando", 2s));
  EXPECT_TRUE(readFile(unitPath()));
}

TEST_F(AutostartProcess, TheSystemsCopyStaysUntilTurnedOff) {
  ASSERT_EQ(autostart({"on"}).status, 0);
  (void)calls();
  auto app = startApp(true);
  writeFileAtomic(tmp.path() + "/agent.pid", std::to_string(app->pid())).value();
  const std::string addr = "127.0.0.1:" + std::to_string(port);

  // It is already on, and the system would restart a copy that quit.
  EXPECT_EQ(autostart({"on"}).out, "inicio automático activado; Morvane pasa a segundo plano\n");
  auto quit = http::request("POST", addr, "/api/quit", "", 5s);
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 409);
  EXPECT_EQ(calls(), "");

  const CliRun run = autostart({"off"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "inicio automático desactivado; Morvane se cierra\n");
  EXPECT_FALSE(readFile(unitPath())) << "reads as off at once";
  // Half a second later the unit is stopped, and stopping it ends this copy in order.
  EXPECT_EQ(app->wait(5s), 0);
  EXPECT_TRUE(app->waitForLine("msg=cerrando", 2s));
  EXPECT_EQ(calls(), "--user disable morvane.service\n--user disable morvane.service\n--user stop morvane.service\n");
}

TEST_F(AutostartProcess, QuitEndsTheAppHalfASecondAfterItsAnswer) {
  auto app = startApp(false);
  auto quit = http::request("POST", "127.0.0.1:" + std::to_string(port), "/api/quit", "", 5s);
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(quit);
  EXPECT_EQ(quit->status, 200);
  EXPECT_EQ(quit->body, "{\"closing\":true}\n");
  EXPECT_EQ(app->wait(5s), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - answered, 400ms);
  EXPECT_TRUE(app->waitForLine("msg=cerrando", 2s));
}

}  // namespace
}  // namespace morvane
