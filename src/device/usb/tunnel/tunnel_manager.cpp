#include "device/usb/tunnel/tunnel_manager.hpp"

#include <algorithm>
#include <set>

#include "base/log.hpp"
#include "device/usb/guarded.hpp"

namespace morvane::device {

TunnelManager::TunnelManager(std::shared_ptr<TunnelStarter> starter, TunnelManagerOptions options)
    : starter_(std::move(starter)), options_(std::move(options)), nextPort_(static_cast<uint16_t>(options_.basePort + 1)) {}

TunnelManager::~TunnelManager() = default;

Status TunnelManager::update() {
  std::lock_guard updating(updateMu_);
  auto listed = options_.listDevices();
  if (!listed) {
    takeTunnels([](const std::string&, const Tunnel&) { return true; });
    return fail(Error::wrapping(listed.error(), "tunnels: listing devices: " + listed.error().text()));
  }
  // Devices reached over the network have no tunnel service of this kind; a device on both
  // links is listed once per link.
  std::vector<std::string> attached;
  for (const auto& entry : *listed)
    if (entry.connectionType == kConnectionUsb && std::find(attached.begin(), attached.end(), entry.serialNumber) == attached.end())
      attached.push_back(entry.serialNumber);

  const std::set<std::string> present(attached.begin(), attached.end());
  // Gone from the list, or dead: a dead tunnel's device gets a new one below.
  takeTunnels([&](const std::string& udid, const Tunnel& t) { return !present.contains(udid) || !t.alive(); });
  {
    std::lock_guard lock(mu_);
    std::erase_if(retries_, [&](const auto& r) { return !present.contains(r.first); });
  }

  bool opened = false;
  for (const auto& udid : devicesToStart(attached)) {
    const uint64_t asksBefore = retryAsks();
    auto started = starter_->start(udid, options_.startLimit, nextPort_, [this] { tunnelsChanged(); });
    if (started && (*started)->proxyPort() != 0) nextPort_ = static_cast<uint16_t>((*started)->proxyPort() + 1);
    opened = opened || started.has_value();
    noteStart(udid, std::move(started), asksBefore);
  }
  if (opened) tunnelsChanged();
  return {};
}

std::vector<std::unique_ptr<Tunnel>> TunnelManager::takeTunnels(
    const std::function<bool(const std::string&, const Tunnel&)>& gone) {
  std::vector<std::unique_ptr<Tunnel>> taken;
  std::lock_guard lock(mu_);
  for (auto it = tunnels_.begin(); it != tunnels_.end();) {
    if (!gone(it->first, *it->second)) {
      ++it;
      continue;
    }
    log::info("tunel cerrado", {{"udid", it->first}});
    taken.push_back(std::move(it->second));
    it = tunnels_.erase(it);
  }
  return taken;
}

void TunnelManager::forget(const std::string& udid) {
  takeTunnels([&](const std::string& u, const Tunnel&) { return u == udid; });
  std::lock_guard lock(mu_);
  retries_.erase(udid);  // a device that is gone has nothing to try
}

std::optional<SteadyTime> TunnelManager::nextRetry() const {
  std::lock_guard lock(mu_);
  std::optional<SteadyTime> next;
  for (const auto& [udid, retry] : retries_)
    if (!next || retry.notBefore < *next) next = retry.notBefore;
  return next;
}

void TunnelManager::watchTunnels(std::function<void()> onChange) {
  std::lock_guard lock(watchMu_);
  onTunnelsChanged_ = std::move(onChange);
}

void TunnelManager::tunnelsChanged() {
  std::function<void()> watcher;
  {
    std::lock_guard lock(watchMu_);
    watcher = onTunnelsChanged_;
  }
  if (watcher) watcher();
}

uint64_t TunnelManager::retryAsks() const {
  std::lock_guard lock(mu_);
  return retryAsks_;
}

void TunnelManager::retryNow(const std::string& udid) {
  std::lock_guard lock(mu_);
  ++retryAsks_;
  if (udid.empty())
    retries_.clear();
  else
    retries_.erase(udid);
}

std::vector<std::string> TunnelManager::devicesToStart(const std::vector<std::string>& attached) {
  std::lock_guard lock(mu_);
  SteadyTime now = options_.now();
  std::vector<std::string> out;
  for (const auto& udid : attached) {
    if (tunnels_.contains(udid)) continue;
    auto retry = retries_.find(udid);
    if (retry != retries_.end() && now < retry->second.notBefore) continue;
    out.push_back(udid);
  }
  return out;
}

void TunnelManager::noteStart(const std::string& udid, Result<std::unique_ptr<Tunnel>> started, uint64_t asksBefore) {
  std::lock_guard lock(mu_);
  if (started) {
    // With the proxy and service-discovery ports a local client (a person, a benchmark) can reach
    // the device through the tunnel.
    const TunnelParams& p = (*started)->params();
    log::info("tunel abierto",
              {{"udid", udid}, {"address", p.serverAddress}, {"rsd", p.rsdPort}, {"proxy", (*started)->proxyPort()}});
    retries_.erase(udid);
    tunnels_[udid] = std::move(*started);
    return;
  }
  auto [it, first] = retries_.try_emplace(udid, Retry{{}, options_.firstBackoff, started.error()});
  it->second.why = started.error();
  // A retry asked for while the start ran (the device was trusted meanwhile) outranks what the
  // start saw: the next update tries again rather than after a wait.
  if (retryAsks_ != asksBefore) {
    it->second.notBefore = options_.now();
    log::debug("no se pudo abrir el tunel", {{"udid", udid}, {"err", started.error().text()}, {"retry_in", "0s"}});
    return;
  }
  if (!first) it->second.backoff = std::min(it->second.backoff * 2, options_.maxBackoff);
  it->second.notBefore = options_.now() + it->second.backoff;
  log::debug("no se pudo abrir el tunel",
             {{"udid", udid}, {"err", started.error().text()}, {"retry_in", limitText(it->second.backoff)}});
}

std::optional<Error> TunnelManager::lastFailure(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = retries_.find(udid);
  if (it == retries_.end()) return std::nullopt;
  return it->second.why;
}

std::optional<TunnelInfo> TunnelManager::lookup(const std::string& udid) const {
  std::lock_guard lock(mu_);
  auto it = tunnels_.find(udid);
  if (it == tunnels_.end() || !it->second->alive()) return std::nullopt;
  const TunnelParams& p = it->second->params();
  const uint16_t proxy = it->second->proxyPort();
  return TunnelInfo{.address = p.serverAddress, .rsdPort = p.rsdPort, .userspace = proxy != 0, .proxyPort = proxy};
}

}  // namespace morvane::device
