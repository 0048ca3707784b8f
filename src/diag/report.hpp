#pragma once
// The diagnostics report: plain text with Spanish headings in a fixed order, made from what the
// caller gathered, and redacted before it is returned.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "diag/device_survey.hpp"
#include "diag/program_info.hpp"
#include "engine/connect_attempt.hpp"

namespace morvane::diag {

struct ReportInput {
  std::chrono::system_clock::time_point generated;
  ProgramInfo program;
  DeviceSurvey survey;
  Millis surveyLimit{0};  // named when the survey was cut short
  // What only the running program knows; none when the report is made without it.
  struct Running {
    std::vector<ConnectAttempt> attempts;  // newest first
    std::string stateJson;
    std::vector<std::string> logLines;  // oldest first
  };
  std::optional<Running> running;
  std::vector<std::string> knownUdids;  // besides the surveyed ones: the State's device
};

std::string buildReport(const ReportInput& in);

}  // namespace morvane::diag
