#include "devsim/simulator.hpp"

namespace morvane::devsim {

Simulator::~Simulator() {
  stop();
}

Result<std::string> Simulator::start(const std::string& usbmuxAddress) {
  return usb_.start(usbmuxAddress);
}

void Simulator::stop() {
  usb_.stop();
  std::lock_guard lock(mu_);
  for (auto& [udid, d] : devices_) {
    d.rsd->stop();
    d.hub->stop();
  }
}

Status Simulator::addDevice(SimDeviceConfig config) {
  const std::string udid = config.udid;
  auto hubDevice = std::make_shared<Device>(config.deviceName, udid);
  auto hub = packets_ ? Hub::start(hubDevice, {.port = kTunnelHubPort, .listen = false})
                      : Hub::start(hubDevice, {.host = host_, .port = 0});
  if (!hub) return fail(hub.error());
  RsdEndpointOptions rsdOptions;
  rsdOptions.host = host_;
  rsdOptions.productType = config.productType;
  rsdOptions.osVersion = config.productVersion;
  auto rsd = std::make_shared<RsdEndpoint>(udid, std::map<std::string, int>{{kHubService, (*hub)->port()}}, rsdOptions);
  auto rsdPort = packets_ ? Result<int>(kTunnelRsdPort) : rsd->start();
  if (!rsdPort) {
    (*hub)->stop();
    return fail(rsdPort.error());
  }
  if (auto st = usb_.devices().add(std::move(config)); !st) {
    rsd->stop();
    (*hub)->stop();
    return st;
  }
  {
    std::lock_guard lock(mu_);
    Entry& e = devices_[udid] = Entry{std::move(hubDevice), std::move(*hub), std::move(rsd), *rsdPort};
    tunnels_.configure(udid, tunnelSetup(e));
  }
  followSettings(udid);
  return {};
}

Status Simulator::removeDevice(const std::string& udid) {
  if (auto st = usb_.devices().remove(udid); !st) return st;
  Entry gone;
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(udid);
    if (it == devices_.end()) return {};
    gone = std::move(it->second);
    devices_.erase(it);
  }
  gone.rsd->stop();
  gone.hub->stop();
  return {};
}

Status Simulator::updateDevice(const std::string& udid, const std::function<void(SimDeviceConfig&)>& change) {
  if (auto st = usb_.devices().update(udid, change); !st) return st;
  followSettings(udid);
  return {};
}

void Simulator::followSettings(const std::string& udid) {
  const auto view = usb_.devices().byUdid(udid);
  if (!view) return;
  const SimDeviceConfig& c = view->config;
  const bool reachable = c.plugged || c.link != Link::usb;
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return;
  Entry& e = it->second;
  e.hub->setReachable(reachable);
  e.rsd->setReachable(reachable);
  std::map<std::string, int> services;
  if (e.offered && c.developerMode.value_or(true)) services[kHubService] = e.hub->port();
  e.rsd->setServices(std::move(services));
}

std::optional<HubView> Simulator::hub(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return std::nullopt;
  const Entry& e = it->second;
  return HubView{e.device, packets_ ? "" : e.hub->host(), e.hub->port(), e.rsdPort, e.offered, e.behaviour, e.tunnelFault};
}

Status Simulator::setHubOffered(const std::string& udid, bool offered) {
  {
    std::lock_guard lock(mu_);
    auto it = devices_.find(udid);
    if (it == devices_.end()) return fail("devsim: no device " + udid);
    it->second.offered = offered;
  }
  followSettings(udid);
  return {};
}

Status Simulator::setRsdBehaviour(const std::string& udid, RsdBehaviour behaviour) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return fail("devsim: no device " + udid);
  it->second.behaviour = behaviour;
  it->second.rsd->setBehaviour(behaviour);
  return {};
}

Status Simulator::setTunnelFault(const std::string& udid, TunnelFault fault) {
  std::lock_guard lock(mu_);
  auto it = devices_.find(udid);
  if (it == devices_.end()) return fail("devsim: no device " + udid);
  it->second.tunnelFault = fault;
  tunnels_.configure(udid, tunnelSetup(it->second));
  return {};
}

TunnelSetup Simulator::tunnelSetup(const Entry& e) const {
  const auto rsdPort = static_cast<uint16_t>(e.rsdPort);
  TunnelSetup setup{.serverAddress = host_, .rsdPort = rsdPort, .fault = e.tunnelFault, .packets = packets_, .services = {}};
  if (packets_) {
    setup.services = {{rsdPort, [rsd = e.rsd](Fd c) { rsd->adopt(std::move(c)); }},
                      {e.hub->port(), [hub = e.hub](Fd c) { hub->adopt(std::move(c)); }}};
  }
  return setup;
}

}  // namespace morvane::devsim
