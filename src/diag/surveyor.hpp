#pragma once
// Device surveys one at a time, each waited for up to a limit: a caller that finds one running
// waits for that one instead of starting another, so simultaneous reports add no device traffic.

#include <memory>
#include <mutex>

#include "base/timing.hpp"
#include "device/services.hpp"
#include "diag/device_survey.hpp"

namespace morvane::diag {

inline constexpr Millis kSurveyLimit{10000};

class DeviceSurveyor {
 public:
  explicit DeviceSurveyor(std::shared_ptr<device::DeviceServices> devices, Millis limit = kSurveyLimit)
      : devices_(std::move(devices)), limit_(limit) {}

  // What was read within the limit; a survey cut short says what it was waiting for and goes on
  // by itself, and the next caller waits for it rather than starting another.
  DeviceSurvey survey();
  Millis limit() const { return limit_; }

 private:
  const std::shared_ptr<device::DeviceServices> devices_;
  const Millis limit_;
  std::mutex mu_;  // guards running_ only
  std::shared_ptr<class SurveyRun> running_;
};

}  // namespace morvane::diag
