#pragma once
// One client connection of the simulated USB multiplexer: ListDevices, ReadBUID, the pair-record
// store (Read/Save/DeletePairRecord) and Connect, after which the socket belongs to the device
// port it was connected to (lockdown, or a service lockdown started). Every answer is a
// well-formed XML plist: the host's library crashes on a pair-record answer without its data and
// switches protocols for good on a "bad version" result, so neither is ever sent.

#include "devsim/usb/conn.hpp"
#include "devsim/usb/device_table.hpp"
#include "devsim/usb/services.hpp"

namespace morvane::devsim {

// Result numbers of the multiplexer protocol.
inline constexpr uint64_t kResultOk = 0;
inline constexpr uint64_t kResultBadCommand = 1;
inline constexpr uint64_t kResultBadDevice = 2;  // also "no such pair record"
inline constexpr uint64_t kResultConnectionRefused = 3;
inline constexpr uint64_t kResultInvalidArgument = 22;

inline constexpr uint32_t kUsbProductId = 0x12a8;

void serveUsbmuxClient(Conn& conn, DeviceTable& table, ServiceRegistry& services, const ServerTimings& timings);

}  // namespace morvane::devsim
