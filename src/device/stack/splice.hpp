#pragma once
// Joins a local socket (an OS descriptor) and a connection of the userspace stack, both ways,
// on two tasks of its own. When one side ends its stream, the other side's writing direction is
// shut, so each peer sees the end; when both have ended, or either breaks, or end() is called,
// both connections close. end() may come from any task and takes effect at once for the local
// side; the stack side follows within one receive wait.

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "base/fd.hpp"
#include "device/stack/stack_socket.hpp"

namespace morvane::stack {

class Splice {
 public:
  // Starts copying at once; onDone runs on one of the splice's tasks when both have finished.
  Splice(Fd local, StackSocket remote, std::function<void()> onDone = {});
  // Ends the splice and waits for its tasks.
  ~Splice();
  Splice(const Splice&) = delete;
  Splice& operator=(const Splice&) = delete;

  void end();
  bool done() const { return finished_.load() == 2; }

 private:
  void localToRemote();
  void remoteToLocal();
  void finishOne();

  Fd local_;
  StackSocket remote_;
  std::function<void()> onDone_;
  std::atomic<bool> ending_{false};
  std::atomic<int> finished_{0};
  std::thread up_;
  std::thread down_;
};

}  // namespace morvane::stack
