#pragma once
// In-process simulated devices take their identities from the test run's cache, as devsim
// processes do: three RSA keys per device cost a second or more under the sanitizers, in every
// test process that adds a device. Each device added in one process still gets an identity of its
// own (the cache hands out one slot per device).

#include "devsim/usb/device_table.hpp"
#include "devsim/usb/identity_cache.hpp"
#include "testkit/child.hpp"

namespace morvane {

inline void useCachedIdentities(devsim::DeviceTable& table) {
  // A folder apart from the devsim processes', so a test never shares a device identity with a
  // devsim it starts.
  static devsim::IdentityCache cache(devsimCacheDir() + "/in-process");
  table.takeMaterialFrom([] { return cache.next(); });
}

}  // namespace morvane
