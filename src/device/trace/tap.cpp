#include "device/trace/tap.hpp"

#include <atomic>

namespace morvane::trace {
namespace {
std::atomic<Sink*> installed{nullptr};
}  // namespace

void install(Sink* sink) {
  installed.store(sink, std::memory_order_release);
}

Sink* sink() {
  return installed.load(std::memory_order_acquire);
}

}  // namespace morvane::trace
