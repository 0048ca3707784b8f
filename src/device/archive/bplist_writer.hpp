#pragma once
// Our own binary property-list writer ("bplist00"). We write keyed archives ourselves because the
// packaged plist library stores a real that fits a float in 4 bytes, and the device expects every
// real as 8 bytes.
//
// Layout: objects in depth-first order (a dictionary, then its keys, then its values; an array,
// then its elements), no uniquing; references and offsets in the smallest of 1, 2, 4 or 8 bytes.

#include <string>

#include "device/archive/plist_node.hpp"

namespace morvane::archive {

std::string writeBinaryPlist(const PlistNode& root);

}  // namespace morvane::archive
