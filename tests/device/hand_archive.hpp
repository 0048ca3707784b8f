#pragma once
// Keyed archives of one plain value laid out by hand, object by object, the way the archive
// format's worked example shows them; independent of the encoder under test.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::testing {

// Objects 0-11: the root dictionary, its four keys, 100000, "NSKeyedArchiver", the $top
// dictionary with "root" and UID 1, the $objects array and "$null". Object 12 is the value.
inline std::string handArchive(std::string_view valueObject) {
  static const unsigned char kPrefix[] = {
      'b',  'p',  'l',  'i',  's',  't',  '0',  '0',              // header
      0xd4, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x0a,       // 0 root, 4 entries
      0x58, '$',  'v',  'e',  'r',  's',  'i',  'o',  'n',        // 1
      0x59, '$',  'a',  'r',  'c',  'h',  'i',  'v',  'e',  'r',  // 2
      0x54, '$',  't',  'o',  'p',                                // 3
      0x58, '$',  'o',  'b',  'j',  'e',  'c',  't',  's',        // 4
      0x12, 0x00, 0x01, 0x86, 0xa0,                               // 5 100000
      0x5f, 0x10, 0x0f, 'N',  'S',  'K',  'e',  'y',  'e',  'd', 'A', 'r', 'c', 'h', 'i', 'v', 'e', 'r',  // 6
      0xd1, 0x08, 0x09,                                                                                   // 7 $top
      0x54, 'r',  'o',  'o',  't',                                                                        // 8
      0x80, 0x01,                                                                                         // 9 UID 1
      0xa2, 0x0b, 0x0c,                                                                                   // 10 $objects
      0x55, '$',  'n',  'u',  'l',  'l',                                                                  // 11
  };
  std::string out(reinterpret_cast<const char*>(kPrefix), sizeof kPrefix);
  out += valueObject;  // 12, at offset 0x5c
  const auto table = static_cast<unsigned char>(out.size());
  for (unsigned char off : {0x08, 0x11, 0x1a, 0x24, 0x29, 0x32, 0x37, 0x49, 0x4c, 0x51, 0x53, 0x56, 0x5c}) {
    out.push_back(static_cast<char>(off));
  }
  out += std::string("\0\0\0\0\0\0\x01\x01", 8);           // offset and reference sizes 1
  out += std::string("\0\0\0\0\0\0\0\x0d", 8);             // 13 objects
  out += std::string(8, '\0');                             // top object 0
  out += std::string(7, '\0') + static_cast<char>(table);  // offset table position
  return out;
}

// The value object of an ASCII string shorter than 256 bytes.
inline std::string asciiObject(std::string_view s) {
  std::string o;
  if (s.size() < 15) {
    o.push_back(static_cast<char>(0x50 | s.size()));
  } else {
    o += "\x5f\x10";
    o.push_back(static_cast<char>(s.size()));
  }
  return o + std::string(s);
}

// The value object of a 64-bit real: 0x23 and the big-endian bits.
inline std::string realObject(const unsigned char (&bigEndian)[8]) {
  return "\x23" + std::string(reinterpret_cast<const char*>(bigEndian), 8);
}

}  // namespace morvane::testing
