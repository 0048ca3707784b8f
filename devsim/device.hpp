#pragma once
// One simulated iPhone: who it is, how its services are told to behave, and what they received.
// Every service of the device reads its settings from here and records here, so a test (or,
// later, the control API) steers and observes the device in one place. Thread-safe.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace morvane::devsim {

using Millis = std::chrono::milliseconds;

// How the instruments hub answers calls on the location channel.
enum class HubFault {
  None,         // an empty success reply
  Hang,         // never answers
  ErrorReply,   // an error reply carrying an archived error
  CloseStream,  // closes the connection instead of answering
  Garbage,      // sends bytes that are not a DTX message, then closes
};

struct ArchivedError {
  int64_t code = 1;
  std::string domain = "com.apple.dt.simulatelocation";
  std::optional<std::string> description = "Location simulation failed";
};

struct HubBehaviour {
  HubFault fault = HubFault::None;
  ArchivedError error;        // for HubFault::ErrorReply
  size_t replyFragments = 0;  // 2 or more: every reply leaves in that many fragments
};

struct LocationRecord {
  double latitude;
  double longitude;
  std::chrono::system_clock::time_point at;
};

class Device {
 public:
  explicit Device(std::string name = "iPhone simulado", std::string udid = "00008110-000A1B2C3D4E5F60");

  const std::string& name() const { return name_; }
  const std::string& udid() const { return udid_; }

  HubBehaviour hubBehaviour() const;
  void setHubBehaviour(HubBehaviour behaviour);

  // Every location and every stop the hub received, whatever it was told to answer.
  void recordLocation(double latitude, double longitude);
  void recordStop();
  std::vector<LocationRecord> locations() const;
  size_t stops() const;
  // When each stop arrived, in order.
  std::vector<std::chrono::system_clock::time_point> stopTimes() const;
  // Waits until at least `count` locations (or stops) have arrived; false at the limit.
  bool waitForLocations(size_t count, Millis limit) const;
  bool waitForStops(size_t count, Millis limit) const;

 private:
  const std::string name_;
  const std::string udid_;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  HubBehaviour hub_;
  std::vector<LocationRecord> locations_;
  std::vector<std::chrono::system_clock::time_point> stops_;
};

}  // namespace morvane::devsim
