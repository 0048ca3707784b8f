#pragma once
// A diagnostics report made from what there is to read: the running program's engine, log and
// devices, or, when the program is not running, the devices only.

#include <string>

#include "device/services.hpp"
#include "diag/surveyor.hpp"
#include "engine/engine.hpp"

namespace morvane::diag {

// `version` is the build's appVersion.
std::string runningReport(const Engine& engine, DeviceSurveyor& surveyor, std::string version);
std::string standaloneReport(DeviceSurveyor& surveyor, std::string version);

}  // namespace morvane::diag
