#pragma once
// The USB multiplexer as this program reads it: the device list and the host's pair records.
// Every call opens its own connection to the multiplexer (libusbmuxd does so), whose address
// libusbmuxd takes from USBMUXD_SOCKET_ADDRESS at each call ("UNIX:/path", "host:port",
// "[v6]:port"; anything else falls back to the system socket). libusbmuxd limits each request to
// about 5 s itself.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/fd.hpp"
#include "device/usb/plist.hpp"

namespace morvane::device {

inline constexpr const char* kConnectionUsb = "USB";
inline constexpr const char* kConnectionNetwork = "Network";

struct DeviceEntry {
  std::string serialNumber;    // the UDID
  std::string connectionType;  // kConnectionUsb or kConnectionNetwork
  uint32_t handle = 0;         // the multiplexer's id for this entry
};

extern const Error& kErrMuxUnavailable;  // the multiplexer (usbmuxd) cannot be reached
extern const Error& kErrNoPairRecord;    // "usbmux: no pair record": the host has never been trusted

// The multiplexer's entries in its order; the same device may appear once per link.
Result<std::vector<DeviceEntry>> listDevices();

// The entry to reach the UDID by: its cable entry when it has one, else its network entry.
Result<DeviceEntry> findDevice(const std::string& udid);

// A stream to `port` of the entry's device, through the multiplexer's Connect. Network entries
// go the same way: the multiplexer forwards them, so the device's address is never dialled
// directly.
Result<Fd> connectToDevice(const DeviceEntry& entry, uint16_t port);

// The host's pair record for the UDID, parsed; kErrNoPairRecord (wrapped) when there is none.
Result<PlistPtr> readPairRecord(const std::string& udid);

}  // namespace morvane::device
