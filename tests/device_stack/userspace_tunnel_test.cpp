// Tunnels whose packets run through the userspace stack, against morvane-devsim in packet mode
// (its own stack in its own process): service discovery and a location through the local proxy,
// two devices on two proxies, bulk data, a stream cut mid-call, damaged packets from the device
// and proxy clients that name something outside the tunnel.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <random>

#include "base/descriptors.hpp"
#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "device/remote/rsd.hpp"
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

Status echoOnce(net::SocketStream& s, const std::string& text) {
  if (auto sent = s.writeAll(text); !sent) return sent;
  std::string back;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  char buf[256];
  while (back.size() < text.size()) {
    auto n = readSome(s.fd(), buf, sizeof buf, deadline);
    if (!n) return fail(n.error());
    back.append(buf, *n);
  }
  if (back != text) return fail("echo differs");
  return {};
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

// Any local program can connect to a proxy: past its cap a client is closed at once and a freed
// place is taken again; its clients' descriptors stay out of the device libraries' select() range
// (the program raises its descriptor limit for that at start, as here).
TEST_F(UserspaceTunnel, AFullProxyClosesTheNextClientAndKeepsItsDescriptorsHigh) {
  raiseDescriptorLimit();
  startManager();
  const auto t = tunnelOf(kUdid);
  const size_t highBefore = descriptorsAboveSelectRange();
  std::vector<std::unique_ptr<net::SocketStream>> held;
  for (size_t i = 0; i < stack::kProxyMaxConnections; ++i) {
    auto s = open(t, kEcho);
    ASSERT_TRUE(s) << i;
    ASSERT_TRUE(echoOnce(**s, "held")) << i;
    held.push_back(std::move(*s));
  }
  EXPECT_EQ(descriptorsAboveSelectRange() - highBefore, stack::kProxyMaxConnections);

  auto extra = open(t, kEcho);
  EXPECT_TRUE(!extra || !echoOnce(**extra, "one too many"));
  held.pop_back();
  bool served = false;
  for (int tries = 0; tries < 50 && !served; ++tries) {
    auto again = open(t, kEcho);
    served = again && echoOnce(**again, "a freed place");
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

}  // namespace
}  // namespace morvane
