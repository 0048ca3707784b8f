#include <gtest/gtest.h>
#include <signal.h>

#include "app_fixture.hpp"
#include "base/socket.hpp"
#include "http/client.hpp"
#include "http/server.hpp"
#include "testkit/raw_http.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST_F(AppTest, ServesThenASecondCopyHandsOverToIt) {
  auto first = start({"-no-open", "-port", std::to_string(port)});
  ASSERT_TRUE(first->waitForLine("msg=\"interfaz disponible\" url=" + url(), 5s)) << first->output();
  auto status = http::request("GET", "127.0.0.1:" + std::to_string(port), "/api/status", "", 2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_TRUE(opened(1, 500ms).empty()) << "-no-open opens nothing at start";

  auto second = start({"-port", std::to_string(port)});
  EXPECT_EQ(second->wait(15s), 0);
  EXPECT_TRUE(second->waitForLine("msg=\"Morvane ya está abierto; se muestra su ventana\" url=" + url(), 2s));
  EXPECT_EQ(opened(1), std::vector<std::string>{url()});

  auto quiet = start({"-no-open", "-port", std::to_string(port)});
  EXPECT_EQ(quiet->wait(2s), 0);
  EXPECT_EQ(opened(2, 500ms).size(), 1u) << "-no-open: the second copy opens nothing either";
  EXPECT_FALSE(first->wait(0ms)) << "the first instance keeps running";
}

TEST_F(AppTest, OpensTheBrowserAfterStartUnlessNoOpen) {
  auto app = start({"-port", std::to_string(port)});
  EXPECT_EQ(opened(1), std::vector<std::string>{url()});
}

TEST_F(AppTest, PortHeldByAnotherProgramFailsWithStatus1) {
  // One listener that never answers, one server that answers 404 to everything.
  Fd silent = *listenTcp("127.0.0.1", port);
  const int port404 = freePort();
  http::Server notUs(
      [](http::ResponseWriter& w, http::Request&) { http::writeTextError(w, 404, "404 page not found"); });
  std::thread serving([&, l = *listenTcp("127.0.0.1", port404)]() mutable { (void)notUs.serve(std::move(l)); });

  for (int p : {port, port404}) {
    // The probe's own 2 s limit ends the silent listener's case; the wait is only a safety net.
    auto app = start({"-no-open", "-port", std::to_string(p)});
    EXPECT_EQ(app->wait(15s), 1) << p;
    EXPECT_TRUE(app->waitForLine("level=ERROR msg=\"el puerto está ocupado por otro programa\" addr=127.0.0.1:" +
                                     std::to_string(p) + " err=\"listen tcp",
                                 2s))
        << app->output();
  }
  notUs.shutdown(1s);
  serving.join();
}

TEST_F(AppTest, SigtermWithAnOpenEventStreamStopsPromptly) {
  auto app = start({"-no-open", "-port", std::to_string(port)});
  ASSERT_TRUE(app->waitForLine("interfaz disponible", 5s));
  RawClient stream(port);
  stream.send(getRequest(port, "/events"));
  ASSERT_TRUE(stream.readUntil("data: {"));

  const auto began = std::chrono::steady_clock::now();
  app->signal(SIGTERM);
  ASSERT_TRUE(app->waitForLine("level=INFO msg=cerrando", 2s));
  app->signal(SIGTERM);  // a second one during the stop does not abort it
  EXPECT_EQ(app->wait(15s), 0);
  // Below the 3 s grace of the shutdown: the open stream was ended, not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2500ms);
  EXPECT_TRUE(stream.readToEOF(1s));
}

TEST_F(AppTest, ReopenRequestOpensTheInterfaceEvenWithNoOpen) {
  auto app = start({"-no-open", "-port", std::to_string(port)});
  ASSERT_TRUE(app->waitForLine("interfaz disponible", 5s));
  // The reopen callback is registered just after the server starts and a request that comes
  // earlier is ignored, so ask until the first one is honoured.
  std::vector<std::string> urls;
  for (int i = 0; i < 25 && urls.empty(); ++i) {
    app->signal(SIGUSR1);
    urls = opened(1, 200ms);
  }
  ASSERT_EQ(urls, std::vector<std::string>{url()});
  const size_t before = opened(100, 500ms).size();  // late answers to the earlier tries, if any
  app->signal(SIGUSR1);
  EXPECT_EQ(opened(before + 1).size(), before + 1) << "each request opens the page again";
}

TEST_F(AppTest, FlagsHelpAndErrors) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* text;
  } cases[] = {
      {{"-h"}, 0, "-no-open"},
      {{"--help"}, 0, "puerto local de la interfaz (de 1 a 65535, por defecto 8765)"},
      {{"-nope"}, 2, "la opción -nope no existe"},
      {{"-port", "abc"}, 2, "-port espera un número entero, no \"abc\""},
      // A port no program could listen on is the user's typing, not someone else's port.
      {{"-port", "99999999"}, 2, "-port espera un número entero entre 1 y 65535, no \"99999999\""},
      {{"-port", "0"}, 2, "-port espera un número entero entre 1 y 65535, no \"0\""},
      {{"-port=-1"}, 2, "-port espera un número entero entre 1 y 65535, no \"-1\""},
      {{"-v=quizá"}, 2, "-v espera true o false, no \"quizá\""},
  };
  for (const auto& c : cases) {
    auto app = start(c.args);
    EXPECT_EQ(app->wait(kExitLimit), c.status) << c.args[0];
    EXPECT_TRUE(app->waitForLine(c.text, 1s)) << app->output();
    EXPECT_TRUE(app->waitForLine("Opciones de ", 1s)) << "the flag list follows";
  }
}

TEST_F(AppTest, PositionalWordsStartTheApplication) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-no-open", "-port", std::to_string(port), "foo", "-x"},
        std::vector<std::string>{"-v", "-no-open", "-port", std::to_string(port), "status"}}) {
    auto app = start(args);
    ASSERT_TRUE(app->waitForLine("interfaz disponible", 5s)) << app->output();
    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(kExitLimit), 0) << app->output();
  }
}

TEST_F(AppTest, StateDirectoryFromTheEnvironmentIsCreatedAndItsLocationRead) {
  const std::string dir = tmp.path() + "/nested/state";
  makeDirs(dir).value();
  writeFileAtomic(dir + "/desired.json", R"({"lat":40.4168,"lon":-3.7038})").value();
  auto app = start({"-no-open", "-port", std::to_string(port)}, env(dir));
  ASSERT_TRUE(app->waitForLine("msg=\"ubicacion recuperada de disco\" lat=40.4168 lon=-3.7038", 5s)) << app->output();
  EXPECT_TRUE(app->waitForLine("msg=\"supervisor arrancado, buscando dispositivo\" estado=" + dir, 1s));

  auto fresh = start({"-no-open", "-port", std::to_string(freePort())}, env(tmp.path() + "/made/here"));
  ASSERT_TRUE(fresh->waitForLine("interfaz disponible", 5s)) << fresh->output();
  EXPECT_TRUE(dirExists(tmp.path() + "/made/here"));
}

TEST_F(AppTest, UncreatableStateDirectoryFailsWithStatus1) {
  writeFileAtomic(tmp.path() + "/file", "").value();
  auto app = start({"-no-open", "-port", std::to_string(port)}, env(tmp.path() + "/file/state"));
  EXPECT_EQ(app->wait(kExitLimit), 1);
  EXPECT_TRUE(
      app->waitForLine("msg=\"no se pudo crear el directorio de estado\" dir=" + tmp.path() + "/file/state", 2s))
      << app->output();
}

}  // namespace
}  // namespace morvane
