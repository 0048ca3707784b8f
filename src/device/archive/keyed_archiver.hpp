#pragma once
// Writing keyed archives: the property list {"$version": 100000, "$archiver": "NSKeyedArchiver",
// "$top": {"root": UID}, "$objects": ["$null", ...]} in binary form. Selectors and method
// arguments are plain values (a string, a 64-bit real) stored as $objects[1].

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "device/archive/plist_node.hpp"

namespace morvane::archive {

// The $version of every keyed archive, written and required.
inline constexpr int64_t kKeyedArchiveVersion = 100000;

std::string archiveString(std::string_view text);
std::string archiveReal(double value);

// Builds archives of objects, for peers that send more than plain values (the simulated device's
// errors and capability dictionaries, decoder tests).
class KeyedArchiver {
 public:
  KeyedArchiver();

  // A plain value (string, integer, real, boolean, data) stored as itself.
  PlistUid addPlain(PlistNode value);
  // An object of class classes[0] (superclasses after it) with its coded members; each class
  // dictionary is stored once.
  PlistUid addObject(const std::vector<std::string>& classes, PlistDict members);
  PlistUid addDictionary(const std::vector<std::pair<PlistUid, PlistUid>>& entries);
  // An error with an inline code and, when given, a localized description in its user info.
  PlistUid addError(int64_t code, const std::string& domain, const std::optional<std::string>& description);

  // The archive of `root`, its objects numbered the way Apple's archiver numbers them (root at 1,
  // then what it refers to, depth first), whatever order they were added in.
  std::string finish(PlistUid root) const;

 private:
  PlistArray objects_;
  std::map<std::string, PlistUid> classes_;
};

std::string archiveError(int64_t code, const std::string& domain, const std::optional<std::string>& description);

}  // namespace morvane::archive
