#pragma once
// The published state of the engine and its JSON form, the one every page, event and client reads:
//   {"connected":…,"device":{…}|null,"location":[lat,lon]|null,"routing":…,"route_progress":…,
//    "error":"…","reconnects":…,"recovering":…,"paused":…,"walking":…,"heading":…|null
//    [,"setup":{"step":"…"[,"detail":"…"]}]}

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "readiness/setup_step.hpp"

namespace morvane {

struct Device {
  std::string udid;
  std::string name;            // "iPhone" when the device reports none
  std::string productType;     // "?" when not reported
  std::string productVersion;  // "?" when not reported
  std::string link;            // "cable" or "wifi"
};

struct State {
  bool connected = false;
  std::optional<Device> device;
  std::optional<std::array<double, 2>> location;  // latitude, longitude in degrees
  bool routing = false;
  double routeProgress = 0;  // 0 to 1
  std::string error;
  int64_t reconnects = 0;
  bool recovering = false;
  bool paused = false;            // a route is playing but held still (routing stays true)
  bool walking = false;           // a walk is moving the phone
  std::optional<double> heading;  // the walk's heading in degrees [0, 360) while walking
  std::shared_ptr<const Setup> setup;
};

Result<std::string> encodeState(const State& s);

}  // namespace morvane
