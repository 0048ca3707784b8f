#pragma once
// Lets tasks that an object does not own (a connection's reader, a library's event task) reach it
// only while it lives. The owner calls end() first thing in its destructor: that waits for a call
// in progress and turns every later one into nothing.

#include <mutex>

namespace morvane {

template <typename T>
class Lifeline {
 public:
  explicit Lifeline(T* target) : target_(target) {}

  template <typename F>
  void with(F&& f) {
    std::lock_guard lock(mu_);
    if (target_) f(*target_);
  }
  void end() {
    std::lock_guard lock(mu_);
    target_ = nullptr;
  }

 private:
  std::mutex mu_;
  T* target_;
};

}  // namespace morvane
