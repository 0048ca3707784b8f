#include "device/usb/uuid.hpp"

#include <openssl/rand.h>

#include <cstdio>

namespace morvane::device {

Result<std::string> randomUuid() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) return fail("uuid: no random bytes");
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(out);
}

}  // namespace morvane::device
