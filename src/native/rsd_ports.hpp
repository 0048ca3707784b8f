#pragma once
// Candidate service-discovery ports of a device reached through the pairing daemon's tunnel. The
// tunnel tells only the device's address, so the ports come from one snapshot of the system's TCP
// connections: the established ones of the system process "remoted" to that address.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace morvane::native {

inline constexpr const char* kNettopPath = "/usr/bin/nettop";
inline constexpr std::chrono::milliseconds kNettopLimit{10'000};

struct NettopOptions {
  std::string tool = kNettopPath;
  std::chrono::milliseconds limit = kNettopLimit;  // the tool is killed past it
};

// IPv4 addresses in their IPv4-mapped form, so both spellings of one address compare equal.
using IPAddress = std::array<std::uint8_t, 16>;

// A dotted IPv4 or textual IPv6 address, without zone or port.
std::optional<IPAddress> parseIPAddress(std::string_view text);

struct SplitEndpoint {
  IPAddress address;
  int port;
};

// "192.0.2.7:853", "192.0.2.7.853", "fd00::2.853" or "fe80::1%utun4.853" (the zone is dropped).
std::optional<SplitEndpoint> splitEndpoint(std::string_view text);

// The remote ports of "remoted"'s established connections to `device`, ascending, repeats kept.
// Lines it cannot read are skipped.
std::vector<int> parseNettop(std::string_view output, const IPAddress& device);

// A fresh snapshot on every call. Errors: "IP de tunel invalida: <address>", or "nettop: <cause>"
// when the tool cannot start, fails or runs past its limit. An empty list is not an error.
Result<std::vector<int>> findRSDPorts(std::string_view address, const NettopOptions& options = {});

}  // namespace morvane::native
