/*
 * Turns an error name from lockdown into message text by looking it up in a fixed table, and keeps
 * the name itself in parentheses behind the text.
 */
#include "device/usb/lockdown_error.hpp"

#include <map>

namespace morvane::device {

std::string lockdownErrorText(std::string_view name) {
  // Built once, on the first call. The string_view keys stay valid because they point at string
  // literals, which live as long as the program.
  static const std::map<std::string_view, const char*> texts = {
      {"InvalidHostID", "invalid host id"},
      {"MissingHostID", "missing host id"},
      {"PairingDialogResponsePending", "trust dialog pending"},
      {"UserDeniedPairing", "user denied pairing"},
      {"PasswordProtected", "device locked with a passcode"},
      {"InvalidPairRecord", "invalid pair record"},
      {"MissingPairRecord", "missing pair record"},
      {"SessionActive", "session already active"},
      {"SessionInactive", "session inactive"},
      {"InvalidSessionID", "invalid session id"},
      {"MissingKey", "missing key"},
      {"MissingValue", "missing value"},
      {"GetProhibited", "get prohibited"},
      {"SetProhibited", "set prohibited"},
      {"MissingService", "missing service"},
      {"InvalidService", "invalid service"},
      {"ServiceProhibited", "service prohibited"},
      {"ServiceLimit", "too many services"},
      {"EscrowLocked", "device locked since its restart"},
  };
  auto it = texts.find(name);
  // Matching is exact and case-sensitive: "MissingKey" gives "missing key (MissingKey)", while
  // "missingkey" comes back unchanged.
  if (it == texts.end()) return std::string(name);
  return std::string(it->second) + " (" + std::string(name) + ")";
}

}  // namespace morvane::device
