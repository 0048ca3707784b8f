#include "readiness/setup.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/log.hpp"
#include "device/usb/plist.hpp"
#include "readiness/lockdown_flags.hpp"

namespace morvane {
namespace {

constexpr int64_t kFirstSupportedMajor = 17;

// The cable entry when there is one: a cable connection is what lockdown answers most reliably.
const device::DeviceEntry& chooseDevice(const std::vector<device::DeviceEntry>& list) {
  auto cable = std::ranges::find(list, std::string_view(device::kConnectionUsb), &device::DeviceEntry::connectionType);
  return cable != list.end() ? *cable : list.front();
}

// The number before the first dot, read as a signed decimal; 0 when it is not one, so a version
// we cannot make sense of never blocks the user.
int64_t majorVersion(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  if (head.starts_with('+')) head.remove_prefix(1);
  int64_t major = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), major);
  if (ec != std::errc() || end != head.data() + head.size() || head.empty()) return 0;
  return major;
}

}  // namespace

std::optional<Setup> SetupCheck::diagnose() {
  auto list = devices_.listDevices();
  if (!list || list->empty()) return Setup{kStepConnect, ""};
  const device::DeviceEntry chosen = chooseDevice(*list);

  // Checked first because opening lockdown without a record makes the device ask to pair.
  if (!devices_.readPairRecord(chosen.serialNumber)) return Setup{kStepTrust, ""};
  auto lockdown = devices_.openLockdown(chosen);
  if (!lockdown) {
    log::debug("lockdown rechazado", {{"err", lockdown.error()}});
    return Setup{kStepTrust, ""};
  }

  if (auto version = (*lockdown)->productVersion()) {
    const int64_t major = majorVersion(*version);
    if (major >= 1 && major < kFirstSupportedMajor) return Setup{kStepUnsupported, "iOS " + *version};
  }

  auto devMode = (*lockdown)->getValue(kAmfiDomain, kDeveloperModeKey);
  const std::optional<bool> on = devMode ? device::boolValue(devMode->get()) : std::nullopt;
  if (on.has_value() && !*on) {
    lockdown->reset();  // the reveal opens a session of its own
    revealDevMode(chosen);
    return Setup{kStepDevMode, ""};
  }
  return std::nullopt;
}

void SetupCheck::revealDevMode(const device::DeviceEntry& entry) {
  {
    std::lock_guard lock(revealMu_);
    // Recorded before the attempt, so a failed attempt is not repeated either.
    if (!revealed_.insert(entry.serialNumber).second) return;
  }
  if (auto done = devices_.revealDeveloperMode(entry); !done) {
    if (isError(done.error(), device::kErrAmfiUnavailable))
      log::debug("amfi no disponible", {{"err", done.error()}});
    else
      log::debug("no se pudo mostrar el menú de Modo Desarrollador", {{"err", done.error()}});
    return;
  }
  log::info("menú de Modo Desarrollador visible en el iPhone", {{"udid", entry.serialNumber}});
}

}  // namespace morvane
