// The routes that reach the application shell: start at login, quitting and opening an address,
// with the shell's operations recorded instead of run.

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "http/client.hpp"
#include "http/guard.hpp"
#include "http/mux.hpp"
#include "http/routes.hpp"
#include "test_server.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::http {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The handlers run on the server's threads; the test reads what they did once the answer is in,
// an order the thread checker cannot see through the socket, hence the lock.
class ShellRoutes : public ::testing::Test {
 protected:
  template <typename F>
  auto locked(F&& f) {
    std::lock_guard lock(mu);
    return f();
  }

  void SetUp() override {
    ShellLinks links;
    links.inAgent = [this] { return locked([&] { return agent; }); };
    links.autostartEnabled = [this] { return locked([&] { return fileExists; }); };
    links.autostartOn = [this]() -> Status {
      return locked([&]() -> Status {
        calls.push_back("on");
        if (!onError.empty()) return fail(onError);
        fileExists = true;
        return {};
      });
    };
    links.autostartOff = [this]() -> Status {
      return locked([&]() -> Status {
        calls.push_back("off");
        fileExists = false;
        return {};
      });
    };
    links.removeAutostartFile = [this] {
      locked([&] {
        calls.push_back("forget");
        fileExists = false;
      });
    };
    links.quitSoon = [this] { locked([&] { calls.push_back("quitSoon"); }); };
    links.soon = [this](std::function<void()> action) {
      locked([&] {
        calls.push_back("soon");
        armed = std::move(action);
      });
    };
    links.openURL = [this](const std::string& url) { locked([&] { calls.push_back("open " + url); }); };
    addRoutes(mux, engine, *EmbeddedDir::sub(kFiles, "ui"), {"1.0.0", "https://example.com/ayuda"}, links);
    server = std::make_unique<TestServer>(guard(8765, mux.handler()));
  }

  std::pair<int, std::string> call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = request(method, "127.0.0.1:" + std::to_string(server->port()), path, body, 5s);
    if (!r) return {0, r.error().text()};
    EXPECT_EQ(r->contentType, "application/json; charset=utf-8");
    return {r->status, r->body};
  }

  static constexpr EmbeddedFile kFiles[] = {{"ui/index.html", "<!doctype html>"}};
  std::mutex mu;
  TempDir dir;
  Engine engine{dir.path()};
  Mux mux;
  std::unique_ptr<TestServer> server;
  bool agent = false, fileExists = false;
  std::string onError;
  std::vector<std::string> calls;
  std::function<void()> armed;
};

TEST_F(ShellRoutes, Autostart) {
  using Calls = std::vector<std::string>;
  const struct {
    const char* name;
    bool agent, fileExists;
    const char* method;
    const char* body;
    int status;
    const char* answer;
    Calls calls;
    bool enabledAfter;
  } cases[] = {
      {"read", false, true, "GET", "", 200, R"({"agent":false,"enabled":true})", {}, true},
      {"read as agent", true, false, "PUT", "", 200, R"({"agent":true,"enabled":false})", {}, false},
      {"enable, then hand over",
       false,
       false,
       "POST",
       R"({"enabled":true})",
       200,
       R"({"agent":false,"enabled":true})",
       {"on", "quitSoon"},
       true},
      {"enable as agent changes nothing",
       true,
       true,
       "POST",
       R"({"Enabled":true})",
       200,
       R"({"agent":true,"enabled":true})",
       {},
       true},
      {"disable",
       false,
       true,
       "POST",
       R"({"enabled":false})",
       200,
       R"({"agent":false,"enabled":false})",
       {"off"},
       false},
      {"disable as agent answers first",
       true,
       true,
       "POST",
       R"({"enabled":false})",
       200,
       R"({"closing":true,"enabled":false})",
       {"forget", "soon"},
       false},
      {"undecodable",
       false,
       true,
       "POST",
       R"({"enabled":"no"})",
       400,
       R"({"error":"el campo \"enabled\" debe ser true o false"})",
       {},
       true},
      {"empty body",
       false,
       false,
       "POST",
       "",
       400,
       R"({"error":"el cuerpo está vacío; envía un objeto JSON entre llaves"})",
       {},
       false},
  };
  for (const auto& c : cases) {
    locked([&] {
      agent = c.agent;
      fileExists = c.fileExists;
      calls.clear();
    });
    auto [status, body] = call(c.method, "/api/autostart", c.body);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(body, std::string(c.answer) + "\n") << c.name;
    locked([&] {
      EXPECT_EQ(calls, c.calls) << c.name;
      EXPECT_EQ(fileExists, c.enabledAfter) << c.name;
    });
  }
  // The agent's copy unloads itself only when the timer fires, after its answer.
  auto unload = locked([&] { return armed; });
  ASSERT_TRUE(unload);
  unload();
  EXPECT_EQ(locked([&] { return calls.back(); }), "off");

  const std::string failure = "launchctl: Bootstrap failed: 5: Input/output error";
  locked([&] {
    agent = false;
    calls.clear();
    onError = failure;
  });
  auto [status, body] = call("POST", "/api/autostart", R"({"enabled":true})");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, Json({{"error", failure}}).dump() + "\n");
  EXPECT_EQ(locked([&] { return calls; }), Calls{"on"}) << "a failed enable does not end the process";
}

TEST_F(ShellRoutes, QuitIsRefusedToTheAgentsCopy) {
  locked([&] { agent = true; });
  auto refused = call("POST", "/api/quit");
  EXPECT_EQ(refused.first, 409);
  EXPECT_EQ(refused.second,
            R"({"error":"con el inicio automático activado Morvane se relanza solo; desactívalo primero"})"
            "\n");
  EXPECT_TRUE(locked([&] { return calls.empty(); }));

  locked([&] { agent = false; });
  EXPECT_EQ(call("POST", "/api/quit"), std::make_pair(200, std::string(R"({"closing":true})"
                                                                       "\n")));
  EXPECT_EQ(locked([&] { return calls; }), std::vector<std::string>{"quitSoon"});
}

TEST_F(ShellRoutes, OpenHandsAllowedLinksToTheSystem) {
  EXPECT_EQ(call("POST", "/api/open", R"({"url":"mailto:ayuda@example.com"})"),
            std::make_pair(200, std::string("{\"ok\":true}\n")));
  EXPECT_EQ(call("POST", "/api/open", R"({"URL":"https://example.com/chat"})").first, 200);
  EXPECT_EQ(locked([&] { return calls; }),
            (std::vector<std::string>{"open mailto:ayuda@example.com", "open https://example.com/chat"}));
}

TEST_F(ShellRoutes, ConfigReportsTheBuildAndItsPlatform) {
#ifdef __APPLE__
  const std::string platform = "macos";
#else
  const std::string platform = "linux";
#endif
  for (const char* method : {"GET", "POST"}) {
    EXPECT_EQ(call(method, "/api/config"),
              std::make_pair(200, R"({"platform":")" + platform +
                                      R"(","support_url":"https://example.com/ayuda","version":"1.0.0"})"
                                      "\n"));
  }
}

}  // namespace
}  // namespace morvane::http
