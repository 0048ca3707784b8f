#pragma once
// One device survey as it runs on a task of its own: the task publishes what it reads, and any
// number of callers wait for its end up to their own deadline.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "diag/device_survey.hpp"

namespace morvane::diag {

class SurveyRun {
 public:
  // What is being read now: named in the report if the time is up before it answers.
  void reading(std::string what);
  void change(const std::function<void(DeviceSurvey&)>& edit);
  void finish();
  bool finished() const;
  // What was read by the end of the survey or by `deadline`, whichever comes first.
  DeviceSurvey wait(std::chrono::steady_clock::time_point deadline);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  DeviceSurvey survey_;
  bool done_ = false;
};

}  // namespace morvane::diag
