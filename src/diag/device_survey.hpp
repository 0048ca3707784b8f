#pragma once
// What the multiplexer and each device it lists say about themselves, read for a diagnostics
// report with the calls the readiness checks use.

#include <string>
#include <vector>

#include "device/services.hpp"

namespace morvane::diag {

struct MuxReport {
  bool reachable = false;
  std::string error;    // why it could not be reached
  std::string address;  // where the library looks for it
};

struct DeviceReport {
  std::string udid;                               // whole: the report shortens it
  std::string link;                               // "cable", "wifi" or "cable y wifi"
  std::string name, productType, productVersion;  // empty until read
  std::string paired, trusted, developerMode;     // each a short answer with its reason
};

struct DeviceSurvey {
  MuxReport mux;
  std::vector<DeviceReport> devices;
  bool complete = false;
  std::string pending;  // what was being read when the survey was cut short
};

class SurveyRun;

// Reads the multiplexer and then each device, publishing each answer to `run` as it comes, so a
// caller that stops waiting still has what was read.
void surveyDevices(device::DeviceServices& devices, SurveyRun& run);

}  // namespace morvane::diag
