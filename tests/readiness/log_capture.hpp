#pragma once
// Collects the process logger's lines, debug included, for as long as it lives.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"

namespace morvane::testing {

class LogCapture {
 public:
  LogCapture() {
    log::setLevel(log::Level::Debug);
    log::setSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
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

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace morvane::testing
