#include "device/usb/lockdown.hpp"

#include <chrono>

namespace morvane::device {

namespace {
SteadyTime after(Millis limit) {
  return std::chrono::steady_clock::now() + limit;
}
}  // namespace

Result<LockdownSession> LockdownSession::open(const DeviceEntry& entry, Millis limit) {
  Guarded<Handles> opener;
  opener.handles = std::make_shared<Handles>();
  auto opened = opener.call<void>(limit, "lockdown: handshake with " + entry.serialNumber, [entry, limit](Handles& h) -> Status {
    auto client = LockdownClient::start(entry, after(limit));
    if (!client) return fail(client.error());
    h.emplace(std::move(*client));
    return {};
  });
  if (!opened) return fail(opened.error());
  return LockdownSession(std::move(opener.handles), limit);
}

LockdownSession::LockdownSession(std::shared_ptr<Handles> handles, Millis limit) : limit_(limit) {
  guarded_.handles = std::move(handles);
}

LockdownSession::~LockdownSession() {
  guarded_.release(limit_);
}

Result<PlistPtr> LockdownSession::getValue(const std::string& domain, const std::string& key) const {
  const std::string what = "lockdown: GetValue " + (domain.empty() ? key : domain + " " + key);
  return guarded_.call<PlistPtr>(limit_, what, [domain, key, limit = limit_](Handles& h) {
    return h->getValue(domain, key, after(limit));
  });
}

Status LockdownSession::setValue(const std::string& domain, const std::string& key, bool value) const {
  const std::string what = "lockdown: SetValue " + (domain.empty() ? key : domain + " " + key);
  return guarded_.call<void>(limit_, what, [domain, key, value, limit = limit_](Handles& h) {
    return h->setValue(domain, key, PlistPtr(plist_new_bool(value ? 1 : 0)), after(limit));
  });
}

Result<std::string> LockdownSession::productVersion() const {
  auto value = getValue(kNoDomain, "ProductVersion");
  if (!value) return fail(value.error());
  auto text = stringValue(value->get());
  if (!text) return fail("lockdown: ProductVersion is not a text");
  return std::move(*text);
}

Result<DeviceValues> LockdownSession::deviceValues() const {
  DeviceValues out;
  for (auto [key, field] : {std::pair{"DeviceName", &out.deviceName}, std::pair{"ProductType", &out.productType},
                            std::pair{"ProductVersion", &out.productVersion}}) {
    auto value = getValue(kNoDomain, key);
    if (!value) return fail(value.error());
    *field = stringValue(value->get()).value_or("");
  }
  return out;
}

Result<PlistServiceClient> LockdownSession::openService(const std::string& name) const {
  auto opened = guarded_.call<std::shared_ptr<TlsSocket>>(
      limit_, "lockdown: StartService " + name,
      [name, limit = limit_](Handles& h) -> Result<std::shared_ptr<TlsSocket>> {
        auto service = h->startService(name, after(limit));
        if (!service) return fail(service.error());
        return std::shared_ptr<TlsSocket>(std::move(*service));
      });
  if (!opened) return fail(opened.error());
  return PlistServiceClient(name, std::move(*opened), limit_);
}

Result<DeviceValues> readDeviceValues(const std::string& udid, Millis limit) {
  auto entry = findDevice(udid);
  if (!entry) return fail(entry.error());
  auto session = LockdownSession::open(*entry, limit);
  if (!session) return fail(session.error());
  return session->deviceValues();
}

}  // namespace morvane::device
