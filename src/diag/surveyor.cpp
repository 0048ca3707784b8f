#include "diag/surveyor.hpp"

#include "base/task_pool.hpp"
#include "diag/survey_run.hpp"

namespace morvane::diag {

DeviceSurvey DeviceSurveyor::survey() {
  std::shared_ptr<SurveyRun> run;
  {
    std::lock_guard lock(mu_);
    if (!running_ || running_->finished()) {
      running_ = std::make_shared<SurveyRun>();
      runOnWorker([devices = devices_, started = running_] { surveyDevices(*devices, *started); });
    }
    run = running_;
  }
  return run->wait(std::chrono::steady_clock::now() + limit_);
}

}  // namespace morvane::diag
