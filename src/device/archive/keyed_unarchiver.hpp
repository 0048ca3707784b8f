#pragma once
// Decoding any keyed archive a device sends into a tree of Values. Plain values stand for
// themselves; archived strings, data, numbers, arrays, sets, dictionaries, nulls, dates and
// errors are decoded by class name (or the first known name among their superclasses). Archives are hostile
// input: UIDs may loop or share objects, so depth, the number of values produced and the bytes
// of text and data produced are all bounded.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "device/archive/value.hpp"

namespace morvane::archive {

struct DecodeLimits {
  uint64_t maxBytes = 0x10000000;  // of the archive, and of the text and data it decodes to
  uint64_t maxObjects = 1 << 20;   // in its object table, and values it decodes to
  int maxDepth = 500;              // nested objects
};

// The top objects: the one "root", or "$0", "$1", ... in order.
Result<std::vector<Value>> decodeArchive(std::string_view bytes, const DecodeLimits& limits = {});

}  // namespace morvane::archive
