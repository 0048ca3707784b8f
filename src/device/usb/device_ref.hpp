#pragma once
// One opened device of libimobiledevice, shared by the clients that talk to it: the library
// requires it to outlive every client made from it.

#include <libimobiledevice/libimobiledevice.h>

#include <memory>
#include <string>

#include "base/error.hpp"

namespace morvane::device {

struct DeviceRef {
  idevice_t dev = nullptr;
  DeviceRef() = default;
  DeviceRef(const DeviceRef&) = delete;
  DeviceRef& operator=(const DeviceRef&) = delete;
  ~DeviceRef() {
    if (dev) idevice_free(dev);
  }
};

// The device with that UDID on the multiplexer's cable entries; every connection to it goes
// through the multiplexer.
Result<std::shared_ptr<DeviceRef>> openDevice(const std::string& udid);

}  // namespace morvane::device
