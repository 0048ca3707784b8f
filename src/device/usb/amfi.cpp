#include "device/usb/amfi.hpp"

namespace morvane::device {

namespace {
constexpr uint64_t kActionReveal = 0;
}

Result<AmfiConnection> AmfiConnection::open(const DeviceEntry& entry, Millis limit) {
  auto session = LockdownSession::open(entry, limit);
  if (!session) return fail(session.error());
  auto client = session->openService(kAmfiService);
  if (!client) return fail(client.error());
  return AmfiConnection(std::move(*client));
}

Status AmfiConnection::revealDeveloperMode() const {
  PlistPtr request(plist_new_dict());
  plist_dict_set_item(request.get(), "action", plist_new_uint(kActionReveal));
  auto reply = client_.request(request.get());
  if (!reply) return fail(reply.error());
  if (auto error = dictString(reply->get(), "Error")) return fail("amfi: " + *error);
  // Devices answer a boolean for this action; an integer has been seen for others.
  plist_t success = plist_dict_get_item(reply->get(), "success");
  bool ok = boolValue(success).value_or(false);
  if (success && plist_get_node_type(success) == PLIST_UINT) {
    uint64_t n = 0;
    plist_get_uint_val(success, &n);
    ok = n != 0;
  }
  if (!ok) return fail("amfi: the device did not confirm the request");
  return {};
}

}  // namespace morvane::device
