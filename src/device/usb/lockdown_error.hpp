#pragma once
// Readable texts for libimobiledevice's numeric results, so errors say what the device answered.

#include <string>

namespace morvane::device {

// "invalid host id (-21)"; unnamed codes as "error -N".
std::string lockdownErrorText(int code);
std::string ideviceErrorText(int code);
std::string serviceErrorText(int code);

}  // namespace morvane::device
