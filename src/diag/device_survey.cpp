#include "diag/device_survey.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "device/usb/plist.hpp"
#include "diag/redact.hpp"
#include "diag/survey_run.hpp"
#include "readiness/lockdown_flags.hpp"

namespace morvane::diag {
namespace {

constexpr const char* kDefaultMuxSocket = "/var/run/usbmuxd";

std::string muxAddress() {
  const char* env = std::getenv("USBMUXD_SOCKET_ADDRESS");
  if (env != nullptr && *env != '\0') return fmt::format("{} (USBMUXD_SOCKET_ADDRESS)", env);
  return fmt::format("{} (la del sistema)", kDefaultMuxSocket);
}

// One report per device, however many links it is listed on; its cable entry is the one read.
std::vector<std::pair<DeviceReport, device::DeviceEntry>> byDevice(const std::vector<device::DeviceEntry>& list) {
  std::vector<std::pair<DeviceReport, device::DeviceEntry>> out;
  for (const device::DeviceEntry& e : list) {
    const std::string link = e.connectionType == device::kConnectionUsb ? "cable" : "wifi";
    auto known = std::ranges::find_if(out, [&](const auto& d) { return d.first.udid == e.serialNumber; });
    if (known == out.end()) {
      DeviceReport r;
      r.udid = e.serialNumber;
      r.link = link;
      out.emplace_back(std::move(r), e);
      continue;
    }
    if (known->first.link != link) known->first.link = "cable y wifi";
    if (link == "cable") known->second = e;
  }
  return out;
}

std::string stringValue(device::LockdownValues& lockdown, const char* key, std::string& error) {
  auto value = lockdown.getValue(device::kNoDomain, key);
  if (!value) {
    error = value.error().text();
    return "";
  }
  return device::stringValue(value->get()).value_or("");
}

std::string developerModeText(device::LockdownValues& lockdown) {
  auto value = lockdown.getValue(kAmfiDomain, kDeveloperModeKey);
  if (!value) return "ilegible: " + value.error().text();
  const std::optional<bool> on = device::boolValue(value->get());
  if (!on) return "desconocido (el valor no es un sí o un no)";
  return *on ? "activado" : "desactivado";
}

// Pairing, then what lockdown tells; a device without a pair record is not asked, since asking
// would make it show the trust prompt.
void readDevice(device::DeviceServices& devices, const device::DeviceEntry& entry, size_t index, SurveyRun& run) {
  auto set = [&](const std::function<void(DeviceReport&)>& edit) {
    run.change([&](DeviceSurvey& s) { edit(s.devices.at(index)); });
  };
  const std::string who = shortUdid(entry.serialNumber);
  run.reading(fmt::format("registro de emparejamiento de {}", who));
  if (auto record = devices.readPairRecord(entry.serialNumber); !record) {
    const std::string why = record.error().text();
    set([&](DeviceReport& d) {
      d.paired = "no: " + why;
      d.trusted = "sin comprobar: sin registro de emparejamiento";
      d.developerMode = "sin comprobar";
    });
    return;
  }
  set([](DeviceReport& d) { d.paired = "sí"; });

  run.reading(fmt::format("sesión lockdown con {}", who));
  auto lockdown = devices.openLockdown(entry);
  if (!lockdown) {
    const std::string why = lockdown.error().text();
    set([&](DeviceReport& d) {
      d.trusted = "no: " + why;
      d.developerMode = "sin comprobar";
    });
    return;
  }
  set([](DeviceReport& d) { d.trusted = "sí"; });

  run.reading(fmt::format("valores de {}", who));
  std::string error;
  const std::string name = stringValue(**lockdown, "DeviceName", error);
  const std::string type = stringValue(**lockdown, "ProductType", error);
  const std::string version = stringValue(**lockdown, "ProductVersion", error);
  set([&](DeviceReport& d) {
    d.name = name;
    d.productType = type;
    d.productVersion = version;
    if (!error.empty()) d.name += fmt::format(" (valores ilegibles: {})", error);
  });

  run.reading(fmt::format("Modo Desarrollador de {}", who));
  const std::string devMode = developerModeText(**lockdown);
  set([&](DeviceReport& d) { d.developerMode = devMode; });
}

}  // namespace

void surveyDevices(device::DeviceServices& devices, SurveyRun& run) {
  run.change([](DeviceSurvey& s) { s.mux.address = muxAddress(); });
  run.reading("lista de dispositivos del multiplexor");
  auto list = devices.listDevices();
  if (!list) {
    run.change([&](DeviceSurvey& s) { s.mux.error = list.error().text(); });
    run.finish();
    return;
  }
  auto found = byDevice(*list);
  run.change([&](DeviceSurvey& s) {
    s.mux.reachable = true;
    for (const auto& [report, entry] : found) s.devices.push_back(report);
  });
  for (size_t i = 0; i < found.size(); ++i) readDevice(devices, found[i].second, i, run);
  run.finish();
}

}  // namespace morvane::diag
