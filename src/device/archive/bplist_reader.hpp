#pragma once
// Reading a binary property list ("bplist00"/"bplist01") that a peer sent us, one object at a
// time: objects stay where they are in the buffer and are parsed when asked for, so a list whose
// objects share or loop through references costs no more than the caller is willing to walk.
// Hand-written because keyed archives need our own limits and errors on hostile input.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"

namespace morvane::archive {

// One object, with its children as indices into the object table.
struct PlistRefs {
  std::vector<uint64_t> items;  // array elements
};
struct PlistDictRefs {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> values;
};
struct PlistNull {};
struct PlistBytes {
  std::string bytes;
};
struct PlistDate {
  double secondsSince2001;
};
struct PlistUidRef {
  uint64_t index;
};

using PlistObject = std::variant<PlistNull, bool, int64_t, double, PlistDate, std::string, PlistBytes, PlistUidRef,
                                 PlistRefs, PlistDictRefs>;

class BinaryPlist {
 public:
  // Checks the header and trailer; fails on a list over `maxBytes` or with more than `maxObjects`.
  static Result<BinaryPlist> parse(std::string_view bytes, uint64_t maxBytes, uint64_t maxObjects);

  uint64_t objectCount() const { return count_; }
  uint64_t topObject() const { return top_; }
  // The object at `index` of the offset table; UTF-16 strings come back as UTF-8.
  Result<PlistObject> object(uint64_t index) const;

 private:
  BinaryPlist(std::string_view bytes) : bytes_(bytes) {}
  Result<uint64_t> offsetOf(uint64_t index) const;

  std::string_view bytes_;
  uint64_t count_ = 0;
  uint64_t top_ = 0;
  uint64_t tableOffset_ = 0;
  int offsetSize_ = 0;
  int refSize_ = 0;
};

}  // namespace morvane::archive
