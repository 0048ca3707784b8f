#pragma once
// The API as the application serves it (guard, route table, real server) in front of an engine
// whose supervisor has connected it to a simulated iPhone through the real device libraries.
// Route playback runs on a clock that moves only when the test lets it.

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "devsim/simulator.hpp"
#include "testkit/sim_identities.hpp"
#include "engine/engine.hpp"
#include "http/client.hpp"
#include "http/guard.hpp"
#include "http/mux.hpp"
#include "http/routes.hpp"
#include "readiness/readiness.hpp"
#include "test_server.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane::http {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kUdid = "00008110-000A1B2C3D4E5F60";
inline constexpr Millis kWaitLimit{10000};
// The start of a route body, about 11 m long, open for more members.
inline const std::string kTwoPoints = R"({"points":[[40.4168,-3.7038],[40.4169,-3.7038]])";

// Virtual time for route playback: each wait passes at once while open, and blocks while closed.
class GateClock final : public RouteClock {
 public:
  SteadyTime now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool sleepFor(Millis d, std::stop_token stop) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait(lock, stop, [&] { return open_; })) return false;
    now_ += d;
    return true;
  }
  void setOpen(bool open) {
    std::lock_guard lock(mu_);
    open_ = open;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  SteadyTime now_ = std::chrono::steady_clock::now();
  bool open_ = false;
};

struct Answer {
  int status = 0;
  std::string body;
  Json json() const { return Json::parse(body, nullptr, false); }
};

class ApiOnDevsim : public ::testing::Test {
 protected:
  void SetUp() override {
    useCachedIdentities(sim.usb().devices());
    auto address = sim.start("127.0.0.1:0");
    ASSERT_TRUE(address) << address.error().text();
    ::setenv("USBMUXD_SOCKET_ADDRESS", address->c_str(), 1);  // before any device task reads it
    devsim::SimDeviceConfig device;
    device.udid = kUdid;
    ASSERT_TRUE(sim.addDevice(device));

    EngineLinks links;
    links.devices = device::realDeviceServices();
    links.readiness = std::make_shared<Readiness>(*links.devices);
    links.routeClock = &clock;
    links.timing.heartbeatPeriod = 1h;  // beats would add points of their own
    engine = NewEngine(dir.path(), std::move(links));
    engine->useNative = false;
    auto states = engine->Subscribe();
    ASSERT_TRUE(engine->StartTunnelManager(stop.get_token()));
    supervisor = std::thread([this] { engine->RunSupervisor(stop.get_token()); });
    ASSERT_TRUE(waitState(*states, [](const State& s) { return s.connected; })) << engine->Snapshot().error;
    engine->Unsubscribe(states);

    addRoutes(mux, *engine, *EmbeddedDir::sub(kNoFiles, "ui"), {"1.0.0", ""}, shell);
    server = std::make_unique<TestServer>(guard(8765, mux.handler()));
  }
  void TearDown() override {
    server.reset();
    clock.setOpen(true);
    stop.request_stop();
    if (supervisor.joinable()) supervisor.join();
    engine.reset();
    sim.stop();
  }

  Answer call(const std::string& method, const std::string& path, const std::string& body = "") {
    auto r = request(method, "127.0.0.1:" + std::to_string(server->port()), path, body, 20s);
    EXPECT_TRUE(r) << method << " " << path << ": " << (r ? "" : r.error().text());
    if (!r) return {};
    EXPECT_EQ(r->contentType, "application/json; charset=utf-8") << method << " " << path;
    return {r->status, r->body};
  }

  std::shared_ptr<devsim::Device> device() { return sim.hub(kUdid)->device; }
  size_t pointsReceived() { return device()->locations().size(); }

  static bool waitState(StateQueue& q, const std::function<bool(const State&)>& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    for (;;) {
      while (auto s = q.poll())
        if (wanted(*s)) return true;
      const auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{q.fd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }

  static constexpr EmbeddedFile kNoFiles[] = {{"ui/index.html", "<!doctype html>"}};

  devsim::Simulator sim;
  TempDir dir;
  GateClock clock;
  std::unique_ptr<Engine> engine;
  std::stop_source stop;
  std::thread supervisor;
  ShellLinks shell;
  Mux mux;
  std::unique_ptr<TestServer> server;
};

}  // namespace morvane::http
