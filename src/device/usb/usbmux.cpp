#include "device/usb/usbmux.hpp"

#include <usbmuxd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/os_error.hpp"

namespace morvane::device {

const Error& kErrNoPairRecord = Error::lasting("usbmux: no pair record");
const Error& kErrMuxUnavailable = Error::lasting("usbmux: unavailable");

Result<std::vector<DeviceEntry>> listDevices() {
  usbmuxd_device_info_t* list = nullptr;
  int count = usbmuxd_get_device_list(&list);
  if (count < 0) return fail(Error("usbmux: cannot read the device list").as(kErrMuxUnavailable));
  std::vector<DeviceEntry> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    const usbmuxd_device_info_t& d = list[i];
    out.push_back({d.udid, d.conn_type == CONNECTION_TYPE_USB ? kConnectionUsb : kConnectionNetwork, d.handle});
  }
  usbmuxd_device_list_free(&list);
  return out;
}

Result<DeviceEntry> findDevice(const std::string& udid) {
  auto list = listDevices();
  if (!list) return fail(list.error());
  auto listed = [&](const DeviceEntry& e) { return e.serialNumber == udid; };
  auto cable = std::ranges::find_if(
      *list, [&](const DeviceEntry& e) { return listed(e) && e.connectionType == kConnectionUsb; });
  if (cable != list->end()) return *cable;
  auto any = std::ranges::find_if(*list, listed);
  if (any == list->end()) return fail("usbmux: " + udid + " is not listed");
  return *any;
}

Result<Fd> connectToDevice(const DeviceEntry& entry, uint16_t port) {
  const int fd = usbmuxd_connect(entry.handle, port);
  if (fd < 0) {
    return fail("usbmux: connecting to port " + std::to_string(port) + " of " + entry.serialNumber + ": " +
                errnoText(-fd));
  }
  return Fd(fd);
}

Result<PlistPtr> readPairRecord(const std::string& udid) {
  char* buf = nullptr;
  uint32_t len = 0;
  int rc = usbmuxd_read_pair_record(udid.c_str(), &buf, &len);
  if (rc == -ENOENT) return fail(Error::wrapping(kErrNoPairRecord, "usbmux: no pair record for " + udid));
  if (rc < 0 || !buf) {
    free(buf);
    return fail("usbmux: reading the pair record of " + udid + ": " + errnoText(rc < 0 ? -rc : EIO));
  }
  std::string bytes(buf, len);
  free(buf);
  auto record = plistParse(bytes);
  if (!record)
    return fail(Error::wrapping(record.error(), "usbmux: pair record of " + udid + ": " + record.error().text()));
  return std::move(*record);
}

}  // namespace morvane::device
