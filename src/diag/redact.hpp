#pragma once
// What must never leave the process in a diagnostics report: a device's full identifier, the
// host's and the device's pairing identities, keys and certificates.

#include <string>
#include <string_view>
#include <vector>

namespace morvane::diag {

// "00008110…5F60": enough to tell devices apart in a report, not enough to name one.
std::string shortUdid(std::string_view udid);

// The text with every UDID in `udids` shortened, anything shaped like a UDID (8 hex, '-', 16 hex;
// or 40 hex), a UUID (the shape of HostID and SystemBUID) or a hardware address replaced, and every PEM block
// ("-----BEGIN" to its "-----END …-----") removed.
std::string redactSecrets(std::string_view text, const std::vector<std::string>& udids);

// Positions are the user's own: a report keeps the `lat=` and `lon=` of log lines to 3 decimals
// (about 100 m), as a trace does unless told otherwise.
std::string coarsenCoordinates(std::string_view line);
// The same rounding for a number.
double coarseDegrees(double degrees);

}  // namespace morvane::diag
