#pragma once
// A property-list tree to be written: what the archiver builds before it lays out bytes.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace morvane::archive {

struct PlistNode;
struct PlistEntry;
using PlistArray = std::vector<PlistNode>;
using PlistDict = std::vector<PlistEntry>;  // keys in writing order

// A reference into a keyed archive's $objects table.
struct PlistUid {
  uint64_t index;
};

// Raw bytes, kept apart from text so the writer picks the data marker.
struct PlistData {
  std::string bytes;
};

struct PlistNode {
  std::variant<bool, int64_t, double, std::string, PlistData, PlistUid, PlistArray, PlistDict> value;
};

struct PlistEntry {
  std::string key;
  PlistNode value;
};

}  // namespace morvane::archive
