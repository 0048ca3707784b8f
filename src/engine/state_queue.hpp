#pragma once
// A subscriber's queue of States: bounded, never blocks the publisher, and can be waited on
// from a poll() loop through fd() next to a socket. One published State is shared by every
// queue, so a reader can tell the same State by its address (and encode it once for all).

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "base/waker.hpp"
#include "engine/state.hpp"

namespace morvane {

class StateQueue {
 public:
  explicit StateQueue(size_t capacity) : capacity_(capacity) {}

  // Appends unless the queue is full or closed; never waits. False when the state was dropped.
  bool offer(std::shared_ptr<const State> s);
  // The oldest unread state, or null when the queue is empty.
  std::shared_ptr<const State> poll();
  // Closed and drained: the reader has seen everything it will ever get.
  bool ended() const;
  void close();

  // Readable while states are waiting or the queue is closed.
  int fd() const { return waker_.fd(); }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<std::shared_ptr<const State>> items_;
  bool closed_ = false;
  Waker waker_;
};

}  // namespace morvane
