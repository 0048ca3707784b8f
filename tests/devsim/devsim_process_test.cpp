// The morvane-devsim executable as developers, the program's -sim mode and whole-process tests
// start it: one ready line with its addresses, a simulated device reachable through the USB
// multiplexer, service discovery and the instruments hub, steered through the control API, and a
// clean exit on SIGTERM.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <nlohmann/json.hpp>
#include <regex>

#include "base/socket.hpp"
#include "device/remote/rsd.hpp"
#include "device/services.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/tunnel/lockdown_tunnel.hpp"
#include "device/usb/tunnel/tunnel_manager.hpp"
#include "device/usb/usbmux.hpp"
#include "engine/locsim.hpp"
#include "http/client.hpp"
#include "testkit/devsim_process.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kUdid = "00008110-000A1B2C3D4E5F60";

class DevsimProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = startDevsim(flags());
    ASSERT_TRUE(started) << started.error().text();
    sim = std::move(started->child);
    usbmux = started->usbmux;
    control = started->control;
  }
  void TearDown() override { device::waitForDeviceTasks(5s); }

  json call(const std::string& method, const std::string& path, const json& body = nullptr) {
    auto r = http::request(method, control, path, body.is_null() ? "" : body.dump(), 5s);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) return nullptr;
    EXPECT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
    return json::parse(r->body);
  }

  virtual std::vector<std::string> flags() const { return {}; }

  std::unique_ptr<Child> sim;
  std::string usbmux, control;
};

// The device's services on loopback addresses of their own, reached without a tunnel.
class DirectDevsimProcess : public DevsimProcess {
 protected:
  std::vector<std::string> flags() const override { return {"-direct"}; }
};

std::pair<std::string, int> splitAddress(const std::string& a) {
  const size_t colon = a.rfind(':');
  return {a.substr(0, colon), std::stoi(a.substr(colon + 1))};
}

TEST_F(DirectDevsimProcess, ServesTheDeviceEndToEndAndStopsOnSigterm) {
  const json devices = call("GET", "/devices");
  ASSERT_EQ(devices.size(), 1u);
  const json& d = devices[0];
  EXPECT_EQ(d["udid"], kUdid);
  EXPECT_EQ(d["name"], "iPhone simulado");

  // Service discovery lists the hub; the hub takes a location and the control API shows it.
  const auto [rsdHost, rsdPort] = splitAddress(d["rsd"]["address"]);
  auto info = rsd::handshake(rsdHost, rsdPort);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, kUdid);
  const auto [hubHost, hubPort] = splitAddress(d["hub"]["address"]);
  ASSERT_EQ(info->services.at("com.apple.instruments.dtservicehub"), hubPort);
  HubEndpoint hub;
  hub.host = hubHost;
  hub.port = static_cast<uint16_t>(hubPort);
  // A reader that asks for two records is answered once both have arrived.
  auto waited = std::async(std::launch::async, [&] {
    return call("GET", std::string("/devices/") + kUdid + "/locations?count=2&wait_ms=10000");
  });
  auto svc = NewLocationSimulation(hub);
  ASSERT_TRUE(svc) << svc.error().text();
  ASSERT_TRUE((*svc)->SimulateLocation(40.4168, -3.7038));
  ASSERT_TRUE((*svc)->SimulateLocation(1, 2));
  ASSERT_TRUE((*svc)->StopSimulateLocation());
  (*svc)->Close();
  const json locations = waited.get();
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0]["lat"], 40.4168);
  EXPECT_EQ(locations[0]["lon"], -3.7038);
  // The clear is recorded beside them, no earlier than the last location.
  const json stops = call("GET", std::string("/devices/") + kUdid + "/stops?count=1&wait_ms=10000");
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_GE(stops[0]["at"].get<int64_t>(), locations[1]["at"].get<int64_t>());

  // Without Developer Mode the device offers no developer services; the hub can be dropped alone.
  for (const json& change : {json{{"developer_mode", false}}, json{{"hub_offered", false}}}) {
    call("POST", std::string("/devices/") + kUdid, change);
    info = rsd::handshake(rsdHost, rsdPort);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_FALSE(info->services.contains("com.apple.instruments.dtservicehub")) << change.dump();
    call("POST", std::string("/devices/") + kUdid, {{"developer_mode", true}, {"hub_offered", true}});
  }

  // A service-discovery endpoint that never answers fails the handshake at its limit.
  call("POST", std::string("/devices/") + kUdid, {{"rsd_behaviour", "silent"}});
  rsd::Options quick;
  quick.limit = 300ms;
  info = rsd::handshake(rsdHost, rsdPort, quick);
  ASSERT_FALSE(info);
  EXPECT_TRUE(isError(info.error(), kErrTimeout)) << info.error().text();

  sim->signal(SIGTERM);
  EXPECT_EQ(sim->wait(5s), 0);
}

// Whether a location reaches the hub at `address` over a fresh session.
bool hubTakesALocation(const std::string& address) {
  const auto [host, port] = splitAddress(address);
  HubEndpoint hub;
  hub.host = host;
  hub.port = static_cast<uint16_t>(port);
  auto svc = NewLocationSimulation(hub);
  if (!svc) return false;
  const bool taken = (*svc)->SimulateLocation(40.4168, -3.7038).has_value();
  (*svc)->Close();
  return taken;
}

bool rsdAnswers(const std::string& address) {
  const auto [host, port] = splitAddress(address);
  rsd::Options quick;
  quick.limit = 2s;
  return rsd::handshake(host, port, quick).has_value();
}

TEST_F(DirectDevsimProcess, UnpluggingACableOnlyDeviceCutsItsNetworkSideUntilReplugged) {
  const std::string usbOnly = std::string("/devices/") + kUdid;
  const json before = call("GET", usbOnly);
  const json both = call("POST", "/devices", {{"udid", "BOTH-0001"}, {"link", "both"}});

  const auto [hubHost, hubPort] = splitAddress(before["hub"]["address"]);
  HubEndpoint hub;
  hub.host = hubHost;
  hub.port = static_cast<uint16_t>(hubPort);
  auto open = NewLocationSimulation(hub);
  ASSERT_TRUE(open) << open.error().text();
  ASSERT_TRUE((*open)->SimulateLocation(1, 2));

  call("POST", usbOnly, {{"plugged", false}});
  call("POST", "/devices/BOTH-0001", {{"plugged", false}});
  EXPECT_FALSE((*open)->SimulateLocation(3, 4)) << "the open session breaks with the cable";
  (*open)->Close();
  EXPECT_FALSE(hubTakesALocation(before["hub"]["address"]));
  EXPECT_FALSE(rsdAnswers(before["rsd"]["address"]));
  EXPECT_TRUE(rsdAnswers(both["rsd"]["address"])) << "a device also on the network keeps its side";
  EXPECT_TRUE(hubTakesALocation(both["hub"]["address"]));

  const json after = call("POST", usbOnly, {{"plugged", true}});
  EXPECT_EQ(after["rsd"]["address"], before["rsd"]["address"]);
  EXPECT_EQ(after["hub"]["address"], before["hub"]["address"]);
  EXPECT_TRUE(rsdAnswers(after["rsd"]["address"]));
  EXPECT_TRUE(hubTakesALocation(after["hub"]["address"]));
}

TEST_F(DevsimProcess, ControlApiChangesWhatTheMultiplexerLists) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", usbmux.c_str(), 1);  // before any device task runs
  const json added =
      call("POST", "/devices", {{"udid", "SECOND-0001"}, {"link", "network"}, {"product_version", "16.7"}});
  EXPECT_EQ(added["product_version"], "16.7");
  auto list = device::listDevices();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].serialNumber, kUdid);
  EXPECT_EQ((*list)[0].connectionType, device::kConnectionUsb);
  EXPECT_EQ((*list)[1].serialNumber, "SECOND-0001");
  EXPECT_EQ((*list)[1].connectionType, device::kConnectionNetwork);

  call("POST", std::string("/devices/") + kUdid, {{"plugged", false}});
  list = device::listDevices();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].serialNumber, "SECOND-0001");

  call("DELETE", "/devices/SECOND-0001");
  list = device::listDevices();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid + "/reveals")["reveals"], 0);
}

TEST_F(DevsimProcess, TunnelCarriesPacketsToTheDevicesServiceDiscovery) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", usbmux.c_str(), 1);  // before any device task runs
  const json d = call("GET", std::string("/devices/") + kUdid);
  EXPECT_EQ(d["tunnel"]["mode"], "packets");
  // The services have no address outside the tunnel: only their ports inside it.
  EXPECT_FALSE(d["rsd"].contains("address")) << d.dump();
  EXPECT_FALSE(d["hub"].contains("address")) << d.dump();

  device::TunnelManager tm(std::make_shared<device::LockdownTunnelStarter>());
  ASSERT_TRUE(tm.update());
  const auto tunnel = tm.lookup(kUdid);
  ASSERT_TRUE(tunnel);
  EXPECT_TRUE(tunnel->userspace);
  EXPECT_NE(tunnel->address.find(':'), std::string::npos) << tunnel->address;
  rsd::Options viaProxy;
  viaProxy.proxyPort = tunnel->proxyPort;
  auto info = rsd::handshake(tunnel->address, tunnel->rsdPort, viaProxy);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, kUdid);
  EXPECT_EQ(tunnel->rsdPort, d["rsd"]["port"]);
  EXPECT_EQ(info->services.at("com.apple.instruments.dtservicehub"), d["hub"]["port"]);
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid)["tunnel"]["open"], 1);

  call("POST", std::string("/devices/") + kUdid, {{"plugged", false}});
  ASSERT_TRUE(tm.update());
  EXPECT_FALSE(tm.lookup(kUdid));
}

TEST_F(DevsimProcess, DeviceServicesReachEveryPieceOfTheDevice) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", usbmux.c_str(), 1);  // before any device task runs
  auto services = device::realDeviceServices();
  auto list = services->listDevices();
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_TRUE(services->readPairRecord(kUdid));
  auto values = services->deviceValues(kUdid);
  ASSERT_TRUE(values) << values.error().text();
  EXPECT_EQ(values->deviceName, "iPhone simulado");
  EXPECT_EQ(values->productVersion, "17.4.1");

  auto lockdown = services->openLockdown(list->front());
  ASSERT_TRUE(lockdown) << lockdown.error().text();
  ASSERT_TRUE((*lockdown)->setValue("com.apple.mobile.wireless_lockdown", "EnableWifiConnections", true));
  lockdown->reset();
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid)["wifi_connections"], true);

  ASSERT_TRUE(services->revealDeveloperMode(list->front()));
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid + "/reveals")["reveals"], 1);

  ASSERT_TRUE(services->updateTunnels());
  const auto tunnel = services->lookupTunnel(kUdid);
  ASSERT_TRUE(tunnel);
  auto info = services->rsdHandshake(tunnel->address, tunnel->rsdPort, 2s, tunnel->proxyPort);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_TRUE(info->services.contains("com.apple.instruments.dtservicehub"));
}

// A caller of the library refreshes the tunnels only when told, so a tunnel whose stream is cut
// must say so by itself, when it can no longer be looked up.
TEST_F(DevsimProcess, DeviceServicesTellOfATunnelsDeath) {
  ::setenv("USBMUXD_SOCKET_ADDRESS", usbmux.c_str(), 1);  // before any device task runs
  std::promise<void> toldDead;
  std::atomic<bool> opened{false}, told{false};
  auto services = device::realDeviceServices();  // goes first: nothing is told after it
  ASSERT_TRUE(services->watchDevices([&] {
    if (opened && !services->lookupTunnel(kUdid) && !told.exchange(true)) toldDead.set_value();
  }));
  ASSERT_TRUE(services->updateTunnels());
  ASSERT_TRUE(services->lookupTunnel(kUdid));
  EXPECT_FALSE(services->nextTunnelRetry());
  opened = true;

  call("POST", std::string("/devices/") + kUdid, {{"packet_fault", "drop"}});
  EXPECT_TRUE(toldDead.get_future().wait_for(10s) == std::future_status::ready) << "no word of the death";
}

TEST(DevsimStart, FirstDeviceTakesItsSettingsFromTheEnvironment) {
  Child sim({"morvane-devsim"}, {R"(MORVANE_DEVSIM_DEVICE={"trust":"untrusted","product_version":"16.7"})"}, true);
  ASSERT_TRUE(sim.waitForLine("devsim listo:", kDevsimReadyLimit)) << sim.output();
  std::smatch m;
  const std::string ready = sim.lineWith("devsim listo:");
  ASSERT_TRUE(std::regex_search(ready, m, std::regex(R"(control http://(127\.0\.0\.1:\d+)/)")));
  auto r = http::request("GET", m[1].str(), std::string("/devices/") + kUdid, "", 5s);
  ASSERT_TRUE(r && r->status == 200);
  const json d = json::parse(r->body);
  EXPECT_EQ(d["trust"], "untrusted");
  EXPECT_EQ(d["product_version"], "16.7");

  Child bad({"morvane-devsim"}, {R"(MORVANE_DEVSIM_DEVICE={"link":"bluetooth"})"});
  EXPECT_EQ(bad.wait(kDevsimReadyLimit), 2);
  EXPECT_TRUE(bad.waitForLine("MORVANE_DEVSIM_DEVICE: link: usb, network or both", 2s)) << bad.output();
}

TEST_F(DevsimProcess, ControlApiRefusesBadRequests) {
  const struct {
    const char* method;
    std::string path;
    std::string body;
    int status;
  } cases[] = {
      {"POST", "/devices", R"({"name":"sin udid"})", 400},
      {"POST", "/devices", R"({"udid":")" + std::string(kUdid) + R"("})", 409},
      {"POST", std::string("/devices/") + kUdid, R"({"link":"bluetooth"})", 400},
      {"POST", std::string("/devices/") + kUdid, R"({"hub_fault":"explode"})", 400},
      {"POST", std::string("/devices/") + kUdid, "no es json", 400},
      {"GET", "/devices/NOPE", "", 404},
      {"GET", "/nothing", "", 404},
  };
  for (const auto& c : cases) {
    auto r = http::request(c.method, control, c.path, c.body, 5s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body << ": " << r->body;
  }
  // A refused change leaves the device as it was.
  EXPECT_EQ(call("GET", std::string("/devices/") + kUdid)["link"], "usb");
}

}  // namespace
}  // namespace morvane
