// Tunnels whose packets run through the userspace stack, against morvane-devsim in packet mode
// (its own stack in its own process): service discovery and a location through the local proxy,
// two devices on two proxies, bulk data, a stream cut mid-call, damaged packets from the device
// and proxy clients that name something outside the tunnel.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <mutex>
#include <random>
#include <thread>

#include "base/descriptors.hpp"
#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/remote/rsd.hpp"
#include "device/stack/stack_loop.hpp"
#include "device/stack/tunnel_proxy.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "engine/locsim.hpp"
#include "http/client.hpp"
#include "testkit/devsim_process.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kUdid = "00008110-000A1B2C3D4E5F60";
constexpr auto kHub = "com.apple.instruments.dtservicehub";
constexpr uint16_t kEcho = 7;
constexpr uint16_t kClosingEcho = 9;  // echoes 4 KiB, then the device ends the connection
constexpr size_t kClosingEchoBytes = 4096;

class UserspaceTunnel : public ::testing::Test {
 protected:
  void SetUp() override {
    // As in the program: a write to a device that has gone fails instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto started = startDevsim();
    ASSERT_TRUE(started) << started.error().text();
    sim = std::move(started->child);
    control = started->control;
    ::setenv("USBMUXD_SOCKET_ADDRESS", started->usbmux.c_str(), 1);  // before any device task runs
  }
  void TearDown() override {
    tm.reset();
    device::waitForDeviceTasks(5s);
  }

  // Test cases run side by side: each takes its own ports unless it checks the standard ones.
  void startManager(uint16_t basePort = static_cast<uint16_t>(30000 + ::getpid() % 20000)) {
    device::TunnelManagerOptions options;
    options.basePort = basePort;
    tm = std::make_unique<device::TunnelManager>(std::make_shared<device::LockdownTunnelStarter>(), options);
    ASSERT_TRUE(tm->update());
  }

  device::TunnelInfo tunnelOf(const std::string& udid) {
    auto t = tm->lookup(udid);
    EXPECT_TRUE(t) << udid;
    return t.value_or(device::TunnelInfo{});
  }

  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = http::request(method, control, path, body.is_null() ? "" : body.dump(), 10s);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
    return json::parse(r->body);
  }

  Result<rsd::RsdInfo> discover(const device::TunnelInfo& t) {
    rsd::Options options;
    options.proxyPort = t.proxyPort;
    return rsd::handshake(t.address, t.rsdPort, options);
  }

  Result<std::unique_ptr<net::SocketStream>> open(const device::TunnelInfo& t, uint16_t port) {
    net::ConnectOptions options;
    options.proxyPort = t.proxyPort;
    return net::connectTcp(t.address, port, options);
  }

  std::unique_ptr<Child> sim;
  std::string control;
  std::unique_ptr<device::TunnelManager> tm;
};

// Reads until the end of the stream; fails at the limit.
Result<std::string> readToEnd(int fd, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[65536];
  for (;;) {
    auto n = readSome(fd, buf, sizeof buf, deadline);
    if (!n && n.error().is(kErrEOF)) return out;
    if (!n) return fail(n.error());
    out.append(buf, *n);
  }
}

Status echoOnce(int fd, const std::string& text) {
  if (auto sent = writeAll(fd, text, std::chrono::steady_clock::now() + 10s); !sent) return sent;
  std::string back;
  char buf[256];
  while (back.size() < text.size()) {
    auto n = readSome(fd, buf, sizeof buf, std::chrono::steady_clock::now() + 10s);
    if (!n) return fail(n.error());
    back.append(buf, *n);
  }
  return back == text ? Status{} : fail("echo differs");
}

Status echoOnce(net::SocketStream& s, const std::string& text) {
  return echoOnce(s.fd(), text);
}

TEST_F(UserspaceTunnel, ServiceDiscoveryAndALocationGoThroughTheProxy) {
  startManager();
  const auto t = tunnelOf(kUdid);
  EXPECT_TRUE(t.userspace);
  auto info = discover(t);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, kUdid);
  ASSERT_TRUE(info->services.contains(kHub));

  HubEndpoint hub;
  hub.host = t.address;
  hub.port = static_cast<uint16_t>(info->services.at(kHub));
  hub.connect.proxyPort = t.proxyPort;
  auto waited = std::async(std::launch::async,
                           [&] { return call("GET", std::string("/devices/") + kUdid + "/locations?count=1&wait_ms=10000"); });
  auto svc = NewLocationSimulation(hub);
  ASSERT_TRUE(svc) << svc.error().text();
  ASSERT_TRUE((*svc)->SimulateLocation(40.4168, -3.7038));
  (*svc)->Close();
  const json locations = waited.get();
  ASSERT_EQ(locations.size(), 1u);
  EXPECT_EQ(locations[0]["lat"], 40.4168);
}

TEST_F(UserspaceTunnel, TwoDevicesGetTwoProxiesOnTheNextPorts) {
  call("POST", "/devices", {{"udid", "SECOND-0002"}, {"product_version", "17.4.1"}});
  startManager(device::kTunnelBasePort);
  const auto a = tunnelOf(kUdid), b = tunnelOf("SECOND-0002");
  // Other test processes may hold the standard ports; each tunnel then takes the next free one.
  EXPECT_GE(std::min(a.proxyPort, b.proxyPort), 28101);
  EXPECT_NE(a.proxyPort, b.proxyPort);
  EXPECT_NE(a.address, b.address);
  for (const auto& [t, udid] : {std::pair{a, std::string(kUdid)}, std::pair{b, std::string("SECOND-0002")}}) {
    auto info = discover(t);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->udid, udid);
  }
}

TEST_F(UserspaceTunnel, FourMebibytesEchoIntactAndInOrder) {
  startManager();
  auto s = open(tunnelOf(kUdid), kEcho);
  ASSERT_TRUE(s) << s.error().text();
  std::string data(4 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  auto writer = std::async(std::launch::async, [&] {
    auto sent = (*s)->writeAll(data);
    ::shutdown((*s)->fd(), SHUT_WR);
    return sent;
  });
  auto back = readToEnd((*s)->fd(), 60s);
  ASSERT_TRUE(writer.get());
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->size(), data.size());
  EXPECT_TRUE(*back == data);
}

TEST_F(UserspaceTunnel, ACutStreamEndsEveryProxiedConnectionAtOnce) {
  startManager();
  const auto t = tunnelOf(kUdid);
  auto first = open(t, kEcho);
  auto second = open(t, kEcho);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(echoOnce(**first, "before"));
  ASSERT_TRUE(echoOnce(**second, "before"));

  call("POST", std::string("/devices/") + kUdid, {{"packet_fault", "drop"}});
  for (auto* s : {&*first, &*second}) {
    auto rest = readToEnd((**s).fd(), 5s);
    EXPECT_TRUE(rest) << "every connection ends: " << (rest ? "" : rest.error().text());
  }
  EXPECT_FALSE(tm->lookup(kUdid)) << "a dead tunnel is not reported";

  // The next update opens a new tunnel on a new port; the old one is never handed out again.
  ASSERT_TRUE(tm->update());
  const auto again = tunnelOf(kUdid);
  EXPECT_GT(again.proxyPort, t.proxyPort);
  auto info = discover(again);
  EXPECT_TRUE(info) << info.error().text();
}

// Damaged packets from the device are dropped; the tunnel and its connections carry on (TCP
// sends a lost segment again).
TEST_F(UserspaceTunnel, DamagedPacketsFromTheDeviceAreDroppedWithoutHarm) {
  startManager();
  const auto t = tunnelOf(kUdid);
  auto s = open(t, kEcho);
  ASSERT_TRUE(s);
  for (const char* fault : {"garbage", "oversized", "corrupt"}) {
    call("POST", std::string("/devices/") + kUdid, {{"packet_fault", fault}});
    EXPECT_TRUE(echoOnce(**s, std::string("after ") + fault)) << fault;
  }
  EXPECT_TRUE(tm->lookup(kUdid));
}

// A device that stops answering holds its replies back without ending anything; once it answers
// again, TCP's retransmission delivers what was held.
TEST_F(UserspaceTunnel, ADeviceThatFallsSilentLosesNothingWhenItAnswersAgain) {
  startManager();
  auto s = open(tunnelOf(kUdid), kEcho);
  ASSERT_TRUE(s);
  ASSERT_TRUE(echoOnce(**s, "connected"));
  call("POST", std::string("/devices/") + kUdid, {{"packet_fault", "mute"}});
  ASSERT_TRUE((*s)->writeAll("held"));
  pollfd p{(*s)->fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "no reply while the device is silent";
  call("POST", std::string("/devices/") + kUdid, {{"packet_fault", "none"}});
  char buf[8];
  std::string back;
  while (back.size() < 4) {
    auto n = readSome((*s)->fd(), buf, sizeof buf, std::chrono::steady_clock::now() + 15s);
    ASSERT_TRUE(n) << n.error().text();
    back.append(buf, *n);
  }
  EXPECT_EQ(back, "held");
  EXPECT_TRUE(echoOnce(**s, "and after"));
}

size_t descriptorsAboveSelectRange() {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    if (std::stoi(entry.path().filename().string()) >= FD_SETSIZE) ++n;
  return n;
}

// Another local program's client: the proxy's preamble by hand, from an unmarked source port.
Result<Fd> dialAsAnotherProgram(const device::TunnelInfo& t, uint16_t port) {
  auto fd = connectTcp("127.0.0.1:" + std::to_string(t.proxyPort), std::chrono::steady_clock::now() + 5s);
  if (!fd) return fail(fd.error());
  if (auto sent = writeAll(fd->get(), *net::encodeProxyPreamble(t.address, port), std::chrono::steady_clock::now() + 5s); !sent)
    return fail(sent.error());
  return fd;
}

// Any local program can connect to a proxy: other programs' clients hold at most their share of
// places, past it the next one is closed at once, and the program's own connections still get
// through; a freed place is taken again. Clients' descriptors stay out of the device libraries'
// select() range (the program raises its descriptor limit for that at start, as here).
TEST_F(UserspaceTunnel, OtherProgramsFillOnlyTheirShareOfTheProxy) {
  raiseDescriptorLimit();
  startManager();
  const auto t = tunnelOf(kUdid);
  const size_t highBefore = descriptorsAboveSelectRange();
  std::vector<Fd> others;
  for (size_t i = 0; i < stack::kProxyOtherPlaces; ++i) {
    auto fd = dialAsAnotherProgram(t, kEcho);
    ASSERT_TRUE(fd) << i << ": " << fd.error().text();
    others.push_back(std::move(*fd));
  }
  // Each answers, so each holds a place (the proxy reads preambles in turn).
  for (size_t i = 0; i < others.size(); ++i) ASSERT_TRUE(echoOnce(others[i].get(), "held")) << i;
  EXPECT_EQ(descriptorsAboveSelectRange() - highBefore, stack::kProxyOtherPlaces);

  auto extra = dialAsAnotherProgram(t, kEcho);
  EXPECT_TRUE(!extra || !echoOnce(extra->get(), "one too many"));
  auto own = open(t, kEcho);
  ASSERT_TRUE(own) << own.error().text();
  EXPECT_TRUE(echoOnce(**own, "the program's own"));
  auto info = discover(t);
  EXPECT_TRUE(info) << "service discovery still reaches the device: " << (info ? "" : info.error().text());

  others.pop_back();
  bool served = false;
  for (int tries = 0; tries < 50 && !served; ++tries) {
    auto again = dialAsAnotherProgram(t, kEcho);
    served = again && echoOnce(again->get(), "a freed place");
    if (!served) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(served);
}

TEST_F(UserspaceTunnel, AProxyClientNamingAnythingButTheDeviceIsClosed) {
  startManager();
  const auto t = tunnelOf(kUdid);
  const std::string other = t.address.substr(0, t.address.rfind(':') + 1) + "99";
  struct Case {
    const char* name;
    std::string preamble;
  };
  const std::vector<Case> cases = {
      {"loopback", *net::encodeProxyPreamble("::1", t.rsdPort)},
      {"another address in the prefix", *net::encodeProxyPreamble(other, t.rsdPort)},
      {"port 0", net::encodeProxyPreamble(t.address, 0).value_or("")},
      {"a short preamble", net::encodeProxyPreamble(t.address, t.rsdPort)->substr(0, 10)},
  };
  for (const Case& c : cases) {
    auto fd = connectTcp("127.0.0.1:" + std::to_string(t.proxyPort), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(fd) << c.name;
    ASSERT_TRUE(writeAll(fd->get(), c.preamble, std::chrono::steady_clock::now() + 5s));
    if (c.preamble.size() < 20) ::shutdown(fd->get(), SHUT_WR);
    auto answer = readToEnd(fd->get(), 10s);
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    EXPECT_EQ(*answer, "") << c.name;
  }
  auto info = discover(t);
  EXPECT_TRUE(info) << "the proxy still serves the device";
}

size_t openDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

// One connection that ends from our side after a whole exchange (the echo port), or from the
// device's side while we still send (the closing echo port). Fails only on wrong data or on a
// connection that does not end.
Status oneConnection(const device::TunnelInfo& t, bool deviceEnds, std::mt19937& random) {
  net::ConnectOptions options;
  options.proxyPort = t.proxyPort;
  auto s = net::connectTcp(t.address, deviceEnds ? kClosingEcho : kEcho, options);
  if (!s) return fail(s.error());
  std::string data(deviceEnds ? 2 * kClosingEchoBytes : 1 + random() % (16 * 1024), '\0');
  for (char& c : data) c = static_cast<char>(random());
  const int fd = (*s)->fd();
  auto sent = writeAll(fd, data, std::chrono::steady_clock::now() + 10s);
  if (!deviceEnds && !sent) return sent;
  if (!deviceEnds) ::shutdown(fd, SHUT_WR);
  std::string back;
  char buf[16384];
  for (const auto deadline = std::chrono::steady_clock::now() + 10s;;) {
    auto n = readSome(fd, buf, sizeof buf, deadline);
    if (!n && n.error().is(kErrTimeout)) return fail("the connection did not end");
    if (!n) break;  // the end, or a reset when the device closed under our writes
    back.append(buf, *n);
  }
  if (!deviceEnds) return back == data ? Status{} : fail("the echo differs");
  return back.size() <= kClosingEchoBytes && data.starts_with(back) ? Status{} : fail("the device's part differs");
}

// Connections opened and closed by the thousand while data flows both ways: ended by our side, by
// the device's side, and under a tunnel that is cut. Afterwards the process holds nothing more than
// before: no descriptor, no connection in the stack.
TEST_F(UserspaceTunnel, ThousandsOfConnectionsComeAndGoWithoutLeavingAnything) {
  raiseDescriptorLimit();
  startManager();
  const char* asked = std::getenv("MORVANE_CHURN_CONNECTIONS");
  const size_t total = asked ? std::strtoul(asked, nullptr, 10) : 10000;
  constexpr int kWorkers = 8, kRounds = 4;
  const size_t descriptorsBefore = openDescriptors();
  std::atomic<size_t> failed{0};
  std::string firstFailure;
  std::mutex mu;
  for (int round = 0; round < kRounds; ++round) {
    const auto t = tunnelOf(kUdid);
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
      workers.emplace_back([&, w] {
        std::mt19937 random(static_cast<unsigned>(round * kWorkers + w));
        for (size_t i = static_cast<size_t>(w); i < total / kRounds; i += kWorkers) {
          if (auto done = oneConnection(t, i % 3 == 0, random); !done && failed.fetch_add(1) == 0) {
            std::lock_guard lock(mu);
            firstFailure = done.error().text();
          }
        }
      });
    }
    for (auto& w : workers) w.join();
    if (round + 1 == kRounds) break;
    // Connections in the middle of an exchange when the tunnel is cut: each ends at once.
    std::vector<std::unique_ptr<net::SocketStream>> caught;
    for (int i = 0; i < 16; ++i) {
      auto s = open(t, kEcho);
      ASSERT_TRUE(s && echoOnce(**s, "caught"));
      caught.push_back(std::move(*s));
    }
    call("POST", std::string("/devices/") + kUdid, {{"packet_fault", "drop"}});
    for (auto& s : caught) {
      char buf[64];
      auto n = readSome(s->fd(), buf, sizeof buf, std::chrono::steady_clock::now() + 5s);
      EXPECT_TRUE(!n && !n.error().is(kErrTimeout)) << "a connection outlived its tunnel";
    }
    caught.clear();
    ASSERT_TRUE(tm->update());
  }
  EXPECT_EQ(failed.load(), 0u) << firstFailure;

  auto& loop = stack::StackLoop::get();
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (loop.snapshot().connections > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(loop.snapshot().connections, 0u) << "the stack keeps closed connections";
  while (openDescriptors() != descriptorsBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

// With a connection open and nothing moving, the stack's loop has nothing to wake for.
TEST_F(UserspaceTunnel, AnIdleConnectionLeavesTheLoopNothingToWakeFor) {
  startManager();
  auto s = open(tunnelOf(kUdid), kEcho);
  ASSERT_TRUE(s);
  ASSERT_TRUE(echoOnce(**s, "and then silence"));
  auto& loop = stack::StackLoop::get();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (loop.snapshot().timers > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  const auto idle = loop.snapshot();
  EXPECT_EQ(idle.timers, 0u);
  EXPECT_GE(idle.connections, 1u);
}

}  // namespace
}  // namespace morvane
