#pragma once
// The stack's core lock, held for a scope. Every call into lwIP's core (not its socket calls,
// which take it themselves) runs under it. Only for this folder's sources.

extern "C" {
#include <lwip/tcpip.h>
}

namespace morvane::stack {

class CoreLock {
 public:
  CoreLock() { LOCK_TCPIP_CORE(); }
  ~CoreLock() { UNLOCK_TCPIP_CORE(); }
  CoreLock(const CoreLock&) = delete;
  CoreLock& operator=(const CoreLock&) = delete;
};

}  // namespace morvane::stack
