#pragma once
// Collects the process logger's lines, debug included, for as long as it lives.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace morvane {

class LogCapture {
 public:
  LogCapture() {
    log::setLevel(log::Level::Debug);
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
      added_.notify_all();
    });
  }
  ~LogCapture() {
    log::setSink({});
    log::setLevel(log::Level::Info);
  }

  // How many lines contain `text`.
  int count(const std::string& text) {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::ranges::count_if(lines_, [&](const std::string& l) { return l.contains(text); }));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that contain `text`.
  std::vector<std::string> with(const std::string& text) {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    std::ranges::copy_if(lines_, std::back_inserter(out), [&](const std::string& l) { return l.contains(text); });
    return out;
  }
  // Waits up to `limit` until `count` lines contain `text`.
  bool waitFor(const std::string& text, int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return added_.wait_for(lock, limit, [&] {
      return std::ranges::count_if(lines_, [&](const std::string& l) { return l.contains(text); }) >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable added_;
  std::vector<std::string> lines_;
};

}  // namespace morvane
