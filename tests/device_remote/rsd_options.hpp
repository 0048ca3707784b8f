#pragma once
// Handshake options as the tests need them: short limits, a cancel descriptor, a host announce.

#include <chrono>

#include "device/remote/rsd.hpp"

namespace morvane::rsd {

inline Options limited(std::chrono::milliseconds limit, int cancelFd = -1) {
  Options o;
  o.limit = limit;
  o.cancelFd = cancelFd;
  return o;
}

inline Options announcing(const xpc::Uuid& host) {
  Options o;
  o.hostUuid = host;
  return o;
}

}  // namespace morvane::rsd
