#include "device/usb/lockdown.hpp"

#include "device/usb/lockdown_error.hpp"

namespace morvane::device {

const Error kErrMissingValue("lockdown: missing value");

Result<LockdownSession> LockdownSession::open(const std::string& udid, Millis limit) {
  Guarded<LockdownHandles> opener;
  opener.handles = std::make_shared<LockdownHandles>();
  auto opened = opener.call<void>(limit, "lockdown: handshake with " + udid, [udid](LockdownHandles& h) -> Status {
    auto device = openDevice(udid);
    if (!device) return fail(Error::wrapping(device.error(), "lockdown: " + device.error().text()));
    h.device = std::move(*device);
    lockdownd_error_t rc = lockdownd_client_new_with_handshake(h.device->dev, &h.client, kLockdownLabel);
    if (rc != LOCKDOWN_E_SUCCESS) return fail("lockdown: handshake with " + udid + ": " + lockdownErrorText(rc));
    return {};
  });
  if (!opened) return fail(opened.error());
  return LockdownSession(udid, std::move(opener.handles), limit);
}

LockdownSession::LockdownSession(std::string udid, std::shared_ptr<LockdownHandles> handles, Millis limit)
    : udid_(std::move(udid)), limit_(limit) {
  guarded_.handles = std::move(handles);
}

LockdownSession::~LockdownSession() {
  guarded_.release(limit_);
}

static std::string valueName(const std::string& domain, const std::string& key) {
  return domain.empty() ? key : domain + " " + key;
}

Result<PlistPtr> LockdownSession::getValue(const std::string& domain, const std::string& key) const {
  std::string what = "lockdown: GetValue " + valueName(domain, key);
  return guarded_.call<PlistPtr>(limit_, what, [domain, key, what](LockdownHandles& h) -> Result<PlistPtr> {
    plist_t value = nullptr;
    lockdownd_error_t rc = lockdownd_get_value(h.client, domain.empty() ? nullptr : domain.c_str(), key.c_str(), &value);
    PlistPtr owned(value);
    // A success without a Value member is how some devices say "absent".
    if (rc == LOCKDOWN_E_MISSING_VALUE || (rc == LOCKDOWN_E_SUCCESS && !owned))
      return fail(Error::wrapping(kErrMissingValue, what + ": " + lockdownErrorText(LOCKDOWN_E_MISSING_VALUE)));
    if (rc != LOCKDOWN_E_SUCCESS) return fail(what + ": " + lockdownErrorText(rc));
    return owned;
  });
}

Status LockdownSession::setValue(const std::string& domain, const std::string& key, bool value) const {
  std::string what = "lockdown: SetValue " + valueName(domain, key);
  return guarded_.call<void>(limit_, what, [domain, key, value, what](LockdownHandles& h) -> Status {
    // lockdownd_set_value takes ownership of the node.
    lockdownd_error_t rc =
        lockdownd_set_value(h.client, domain.empty() ? nullptr : domain.c_str(), key.c_str(), plist_new_bool(value ? 1 : 0));
    if (rc != LOCKDOWN_E_SUCCESS) return fail(what + ": " + lockdownErrorText(rc));
    return {};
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
  auto text = [this](const char* key) -> Result<std::string> {
    auto value = getValue(kNoDomain, key);
    if (!value) return fail(value.error());
    return stringValue(value->get()).value_or("");
  };
  DeviceValues out;
  for (auto [key, field] : {std::pair{"DeviceName", &out.deviceName}, std::pair{"ProductType", &out.productType},
                            std::pair{"ProductVersion", &out.productVersion}}) {
    auto v = text(key);
    if (!v) return fail(v.error());
    *field = std::move(*v);
  }
  return out;
}

Result<PlistServiceClient> LockdownSession::openService(const std::string& name) const {
  std::string what = "lockdown: StartService " + name;
  auto opened = guarded_.call<std::shared_ptr<ServiceHandles>>(
      limit_, what, [name, what](LockdownHandles& h) -> Result<std::shared_ptr<ServiceHandles>> {
        lockdownd_service_descriptor_t svc = nullptr;
        lockdownd_error_t rc = lockdownd_start_service(h.client, name.c_str(), &svc);
        std::unique_ptr<lockdownd_service_descriptor, decltype(&lockdownd_service_descriptor_free)> owned(
            svc, &lockdownd_service_descriptor_free);
        if (rc != LOCKDOWN_E_SUCCESS) return fail(what + ": " + lockdownErrorText(rc));
        if (!svc || svc->port == 0) return fail(what + ": the device gave no port");
        auto service = std::make_shared<ServiceHandles>();
        service->device = h.device;
        property_list_service_error_t src = property_list_service_client_new(h.device->dev, svc, &service->client);
        if (src != PROPERTY_LIST_SERVICE_E_SUCCESS) return fail(name + ": connect: " + serviceErrorText(src));
        return service;
      });
  if (!opened) return fail(opened.error());
  return PlistServiceClient(name, std::move(*opened), limit_);
}

Result<DeviceValues> readDeviceValues(const std::string& udid, Millis limit) {
  auto session = LockdownSession::open(udid, limit);
  if (!session) return fail(session.error());
  return session->deviceValues();
}

}  // namespace morvane::device
