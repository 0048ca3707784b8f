#include "device/archive/bplist_writer.hpp"

#include <bit>
#include <cstring>
#include <type_traits>

#include "base/utf8.hpp"

namespace morvane::archive {
namespace {

// One object of the flattened tree: its node and the indices of the objects it refers to.
struct Flat {
  const PlistNode* node;
  std::vector<uint64_t> refs;  // dictionary: keys then values; array: elements
  std::string key;             // set when this object is a dictionary key
  bool isKey = false;
};

class Flattener {
 public:
  std::vector<Flat> objects;

  uint64_t add(const PlistNode& n) {
    const uint64_t self = objects.size();
    objects.push_back({&n, {}, {}, false});
    if (auto* arr = std::get_if<PlistArray>(&n.value)) {
      std::vector<uint64_t> refs;
      for (const auto& e : *arr) refs.push_back(add(e));
      objects[self].refs = std::move(refs);
    } else if (auto* dict = std::get_if<PlistDict>(&n.value)) {
      std::vector<uint64_t> refs;
      for (const auto& [k, v] : *dict) {
        refs.push_back(objects.size());
        objects.push_back({nullptr, {}, k, true});
      }
      for (const auto& [k, v] : *dict) refs.push_back(add(v));
      objects[self].refs = std::move(refs);
    }
    return self;
  }
};

int sizeFor(uint64_t v) {
  if (v <= 0xFF) return 1;
  if (v <= 0xFFFF) return 2;
  if (v <= 0xFFFFFFFF) return 4;
  return 8;
}

void putBE(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

int log2Width(int width) {
  return std::countr_zero(static_cast<unsigned>(width));
}

void putInt(std::string& out, int64_t v) {
  // Negative numbers always take 8 bytes; the 1, 2 and 4 byte forms are unsigned.
  const int width = v < 0 ? 8 : sizeFor(static_cast<uint64_t>(v));
  out.push_back(static_cast<char>(0x10 | log2Width(width)));
  putBE(out, static_cast<uint64_t>(v), width);
}

// Marker with a count in its low nibble, or 0xF and the count as an integer object after it.
void putCounted(std::string& out, uint8_t kind, uint64_t count) {
  if (count < 15) {
    out.push_back(static_cast<char>(kind | count));
  } else {
    out.push_back(static_cast<char>(kind | 0x0F));
    putInt(out, static_cast<int64_t>(count));
  }
}

void putString(std::string& out, const std::string& s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    putCounted(out, 0x50, s.size());
    out += s;
    return;
  }
  std::u16string units;
  forEachRune(s, [&](char32_t r, bool) {
    if (r >= 0x10000) {
      r -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (r >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (r & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(r));
    }
  });
  putCounted(out, 0x60, units.size());
  for (char16_t u : units) putBE(out, u, 2);
}

void putObject(std::string& out, const Flat& f, int refSize) {
  if (f.isKey) return putString(out, f.key);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          out.push_back(v ? '\x09' : '\x08');
        } else if constexpr (std::is_same_v<T, int64_t>) {
          putInt(out, v);
        } else if constexpr (std::is_same_v<T, double>) {
          out.push_back('\x23');
          putBE(out, std::bit_cast<uint64_t>(v), 8);
        } else if constexpr (std::is_same_v<T, std::string>) {
          putString(out, v);
        } else if constexpr (std::is_same_v<T, PlistData>) {
          putCounted(out, 0x40, v.bytes.size());
          out += v.bytes;
        } else if constexpr (std::is_same_v<T, PlistUid>) {
          const int width = sizeFor(v.index);
          out.push_back(static_cast<char>(0x80 | (width - 1)));
          putBE(out, v.index, width);
        } else if constexpr (std::is_same_v<T, PlistArray>) {
          putCounted(out, 0xA0, f.refs.size());
          for (uint64_t r : f.refs) putBE(out, r, refSize);
        } else {
          putCounted(out, 0xD0, f.refs.size() / 2);
          for (uint64_t r : f.refs) putBE(out, r, refSize);
        }
      },
      f.node->value);
}

}  // namespace

std::string writeBinaryPlist(const PlistNode& root) {
  Flattener flat;
  flat.add(root);
  const uint64_t count = flat.objects.size();
  const int refSize = sizeFor(count);

  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  offsets.reserve(count);
  for (const auto& f : flat.objects) {
    offsets.push_back(out.size());
    putObject(out, f, refSize);
  }
  const uint64_t tableOffset = out.size();
  const int offsetSize = sizeFor(tableOffset);
  for (uint64_t off : offsets) putBE(out, off, offsetSize);

  out.append(6, '\0');
  out.push_back(static_cast<char>(offsetSize));
  out.push_back(static_cast<char>(refSize));
  putBE(out, count, 8);
  putBE(out, 0, 8);  // the root is the first object
  putBE(out, tableOffset, 8);
  return out;
}

}  // namespace morvane::archive
