#include "devsim/usb/services.hpp"

namespace morvane::devsim {

void ServiceRegistry::add(const std::string& name, ServiceFactory factory) {
  std::lock_guard lock(mu_);
  factories_[name] = std::move(factory);
}

std::optional<ServiceOffer> ServiceRegistry::find(const std::string& name, const SimDeviceView& device) const {
  ServiceFactory factory;
  {
    std::lock_guard lock(mu_);
    auto it = factories_.find(name);
    if (it == factories_.end()) return std::nullopt;
    factory = it->second;
  }
  return factory(device);
}

uint16_t ServiceRegistry::openPort(const std::string& udid, ServiceOffer offer) {
  std::lock_guard lock(mu_);
  uint16_t port = nextPort_;
  nextPort_ = nextPort_ == UINT16_MAX ? kFirstServicePort : static_cast<uint16_t>(nextPort_ + 1);
  open_[{udid, port}] = std::move(offer);
  return port;
}

std::optional<ServiceOffer> ServiceRegistry::takePort(const std::string& udid, uint16_t port) {
  std::lock_guard lock(mu_);
  auto it = open_.find({udid, port});
  if (it == open_.end()) return std::nullopt;
  ServiceOffer offer = std::move(it->second);
  open_.erase(it);
  return offer;
}

}  // namespace morvane::devsim
