#pragma once
// The readiness call behind the stack's event loop, behind one small seam: epoll on Linux, poll()
// elsewhere (the Mac). Level-triggered on both, so a handler that leaves bytes unread is simply
// called again.

#include <functional>
#include <memory>

namespace morvane::stack {

enum Interest : unsigned { kReadable = 1, kWritable = 2 };

class Poller {
 public:
  // Called for each ready descriptor with the tag it was watched with and what it is ready for
  // (an error or hang-up counts as both).
  using Ready = std::function<void(void* tag, unsigned ready)>;

  static std::unique_ptr<Poller> create();
  // The poll()-based one, which the Mac uses; built everywhere so it is tested everywhere.
  static std::unique_ptr<Poller> createPortable();
  virtual ~Poller() = default;

  // Starts or changes watching fd; interest 0 keeps it registered but silent.
  virtual void watch(int fd, unsigned interest, void* tag) = 0;
  // Stops watching fd; call before closing it.
  virtual void forget(int fd) = 0;
  // Waits up to timeoutMs (-1: until something is ready), then reports. False when waiting failed
  // for another reason than a signal.
  virtual bool wait(int timeoutMs, const Ready& ready) = 0;
};

}  // namespace morvane::stack
