#pragma once
// Owned libplist nodes and the few conversions this library needs. libplist 2.2 frees its
// serialised buffers with free() and has no typed dictionary getters, so they live here once.

#include <plist/plist.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::device {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// A deep copy, so the caller can keep a node that lives inside another tree.
PlistPtr plistCopy(plist_t node);

// Binary ("bplist00") or XML bytes into a tree; an error for anything else.
Result<PlistPtr> plistParse(std::string_view bytes);
// XML with its declaration: what lockdown and the USB multiplexer clients parse.
std::string plistToXml(plist_t node);
std::string plistToBinary(plist_t node);

// The text of a string node; nullopt for any other node.
std::optional<std::string> stringValue(plist_t node);
// The value of a boolean node; nullopt for any other node.
std::optional<bool> boolValue(plist_t node);

// Typed reads of a dictionary member; nullopt when missing or of another type.
std::optional<std::string> dictString(plist_t dict, const char* key);
std::optional<bool> dictBool(plist_t dict, const char* key);
std::optional<uint64_t> dictUint(plist_t dict, const char* key);
std::optional<std::string> dictData(plist_t dict, const char* key);

}  // namespace morvane::device
