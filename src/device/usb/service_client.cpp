#include "device/usb/service_client.hpp"

#include "device/usb/lockdown_error.hpp"

namespace morvane::device {

PlistServiceClient::PlistServiceClient(std::string name, std::shared_ptr<ServiceHandles> handles, Millis limit)
    : name_(std::move(name)), limit_(limit) {
  guarded_.handles = std::move(handles);
}

PlistServiceClient::~PlistServiceClient() {
  guarded_.release(limit_);
}

Result<PlistPtr> PlistServiceClient::request(plist_t message) const {
  PlistPtr copy = plistCopy(message);
  auto shared = std::make_shared<PlistPtr>(std::move(copy));
  std::string what = name_;
  unsigned int waitMs = static_cast<unsigned int>(limit_.count());
  return guarded_.call<PlistPtr>(limit_, name_, [shared, what, waitMs](ServiceHandles& h) -> Result<PlistPtr> {
    property_list_service_error_t rc = property_list_service_send_xml_plist(h.client, shared->get());
    if (rc != PROPERTY_LIST_SERVICE_E_SUCCESS) return fail(what + ": send: " + serviceErrorText(rc));
    plist_t reply = nullptr;
    rc = property_list_service_receive_plist_with_timeout(h.client, &reply, waitMs);
    PlistPtr owned(reply);
    if (rc != PROPERTY_LIST_SERVICE_E_SUCCESS) return fail(what + ": receive: " + serviceErrorText(rc));
    return owned;
  });
}

}  // namespace morvane::device
