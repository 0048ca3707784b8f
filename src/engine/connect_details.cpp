#include "engine/connect_details.hpp"

#include <fmt/format.h>

namespace morvane {

std::string listingDetail(const std::vector<device::DeviceEntry>& list) {
  if (list.empty()) return "0 dispositivos";
  return fmt::format("{} dispositivo{}; se usa {} ({})", list.size(), list.size() == 1 ? "" : "s",
                     list.front().serialNumber, list.front().connectionType);
}

std::string deviceValuesDetail(const device::DeviceValues& values) {
  return fmt::format("{}, {}, iOS {}", values.deviceName, values.productType, values.productVersion);
}

std::string cableTunnelDetail(const device::TunnelInfo& tunnel, const Error& nativeErr) {
  const std::string kind = tunnel.userspace
                               ? fmt::format("por cable en espacio de usuario (proxy 127.0.0.1:{})", tunnel.proxyPort)
                               : std::string("por cable");
  return fmt::format("túnel {} a {}, RSD {}; nativo: {}", kind, tunnel.address, tunnel.rsdPort, nativeErr.text());
}

std::string missingTunnelDetail(const std::optional<Error>& startFailure, const Error& nativeErr) {
  const std::string why = startFailure ? "último arranque fallido: " + startFailure->text() : "aún arrancando";
  return fmt::format("sin túnel por cable ({}); nativo: {}", why, nativeErr.text());
}

std::string serviceNames(const std::map<std::string, int>& services) {
  std::string text;
  for (const auto& [name, port] : services) {
    if (!text.empty()) text += ", ";
    text += name;
  }
  return text.empty() ? "ninguno" : text;
}

}  // namespace morvane
