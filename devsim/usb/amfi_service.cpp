#include "devsim/usb/amfi_service.hpp"

#include <chrono>

#include "devsim/usb/framing.hpp"

namespace morvane::devsim {

namespace {
constexpr uint64_t kActionReveal = 0;
}

ServiceFactory amfiService(DeviceTable& table, const ServerTimings& timings) {
  return [&table, &timings](const SimDeviceView& device) -> std::optional<ServiceOffer> {
    ServiceOffer offer;
    offer.tls = device.config.amfiTls;
    offer.serve = [&table, &timings](const SimDeviceView& device, Conn& conn) {
      auto request = readFramedPlist(conn, std::chrono::steady_clock::now() + timings.idle);
      if (!request) return;
      device::PlistPtr reply(plist_new_dict());
      auto action = device::dictUint(request->get(), "action");
      if (action == kActionReveal) table.recordReveal(device.config.udid);
      if (!device.config.amfiError.empty())
        plist_dict_set_item(reply.get(), "Error", plist_new_string(device.config.amfiError.c_str()));
      else if (action != kActionReveal)
        plist_dict_set_item(reply.get(), "Error", plist_new_string("unsupported action"));
      else
        plist_dict_set_item(reply.get(), "success", plist_new_bool(1));
      (void)writeFramedPlist(conn, reply.get(), std::chrono::steady_clock::now() + timings.write);
    };
    return offer;
  };
}

}  // namespace morvane::devsim
