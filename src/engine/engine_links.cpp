#include "device/services.hpp"
#include "engine/engine.hpp"
#include "readiness/readiness.hpp"

namespace morvane {

EngineLinks realEngineLinks() {
  EngineLinks links;
  links.devices = device::realDeviceServices();
  links.readiness = std::make_shared<Readiness>(*links.devices);
  links.openNative = pairingDaemonOpener();
  return links;
}

}  // namespace morvane
