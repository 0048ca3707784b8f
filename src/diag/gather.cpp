#include "diag/gather.hpp"

#include "base/log.hpp"
#include "diag/redact.hpp"
#include "diag/report.hpp"

namespace morvane::diag {
namespace {

ReportInput devicesOnly(DeviceSurveyor& surveyor, std::string version) {
  ReportInput in;
  in.generated = std::chrono::system_clock::now();
  in.program = programInfo(std::move(version));
  in.survey = surveyor.survey();
  in.surveyLimit = surveyor.limit();
  return in;
}

}  // namespace

std::string runningReport(const Engine& engine, DeviceSurveyor& surveyor, std::string version) {
  ReportInput in = devicesOnly(surveyor, std::move(version));
  State state = engine.Snapshot();
  if (state.location)
    for (double& degrees : *state.location) degrees = coarseDegrees(degrees);
  auto json = encodeState(state);
  in.running = ReportInput::Running{engine.RecentAttempts(), json ? *json : "ilegible: " + json.error().text(),
                                    log::recentLines()};
  if (state.device) in.knownUdids.push_back(state.device->udid);
  return buildReport(in);
}

std::string standaloneReport(DeviceSurveyor& surveyor, std::string version) {
  return buildReport(devicesOnly(surveyor, std::move(version)));
}

}  // namespace morvane::diag
