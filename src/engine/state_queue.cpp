#include "engine/state_queue.hpp"

namespace morvane {

bool StateQueue::offer(std::shared_ptr<const State> s) {
  std::lock_guard lock(mu_);
  if (closed_ || items_.size() >= capacity_) return false;
  items_.push_back(std::move(s));
  // Only the first unread state needs to wake the reader: it drains everything before it waits
  // again, so emit costs one system call per subscriber at most, and none for a reader behind.
  if (items_.size() == 1) waker_.notify();
  return true;
}

std::shared_ptr<const State> StateQueue::poll() {
  std::lock_guard lock(mu_);
  if (items_.empty()) {
    if (!closed_) waker_.clear();
    return nullptr;
  }
  auto s = std::move(items_.front());
  items_.pop_front();
  return s;
}

bool StateQueue::ended() const {
  std::lock_guard lock(mu_);
  return closed_ && items_.empty();
}

void StateQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  waker_.notify();
}

}  // namespace morvane
