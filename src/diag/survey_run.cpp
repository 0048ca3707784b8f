#include "diag/survey_run.hpp"

namespace morvane::diag {

void SurveyRun::reading(std::string what) {
  std::lock_guard lock(mu_);
  survey_.pending = std::move(what);
}

void SurveyRun::change(const std::function<void(DeviceSurvey&)>& edit) {
  std::lock_guard lock(mu_);
  edit(survey_);
}

void SurveyRun::finish() {
  std::lock_guard lock(mu_);
  done_ = true;
  survey_.complete = true;
  survey_.pending.clear();
  cv_.notify_all();
}

bool SurveyRun::finished() const {
  std::lock_guard lock(mu_);
  return done_;
}

DeviceSurvey SurveyRun::wait(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, deadline, [&] { return done_; });
  return survey_;
}

}  // namespace morvane::diag
