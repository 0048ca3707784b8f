#pragma once
// A subscriber's queue of States: bounded, never blocks the publisher, and can be waited on
// from a poll() loop through fd() next to a socket.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "base/waker.hpp"
#include "engine/state.hpp"

namespace morvane {

class StateQueue {
 public:
  explicit StateQueue(size_t capacity) : capacity_(capacity) {}

  // Appends unless the queue is full or closed; never waits. False when the state was dropped.
  bool offer(State s);
  // The oldest unread state, or none when the queue is empty.
  std::optional<State> poll();
  // Closed and drained: the reader has seen everything it will ever get.
  bool ended() const;
  void close();

  // Readable while states are waiting or the queue is closed.
  int fd() const { return waker_.fd(); }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::deque<State> items_;
  bool closed_ = false;
  Waker waker_;
};

}  // namespace morvane
