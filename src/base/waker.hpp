#pragma once
// A readiness signal that a poll() loop can wait on next to its sockets: notify() from any task
// makes fd() readable until clear(). Used where one task waits for both a socket and in-process
// news (an event stream waiting for its peer and for the next State).

#include "base/fd.hpp"

namespace morvane {

class Waker {
 public:
  Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  int fd() const { return read_.get(); }
  void notify();
  void clear();

 private:
  Fd read_;
  Fd write_;
};

}  // namespace morvane
