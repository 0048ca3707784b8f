#include "device/usb/guarded.hpp"

namespace morvane::device {

const Error kErrDeviceTimeout("device: no answer");

std::string limitText(Millis limit) {
  if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + "s";
  return std::to_string(limit.count()) + "ms";
}

}  // namespace morvane::device
