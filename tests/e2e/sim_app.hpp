#pragma once
// `morvane -sim` as a whole process under test: the application with the simulated iPhone it
// starts (or pointed at one the test started), the State it publishes (read from its event
// stream, one event per change), and the simulated device's control API, whose record lists can
// wait for what the device receives.

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/fd.hpp"
#include "testkit/child.hpp"
#include "testkit/devsim_process.hpp"

namespace morvane {

using Json = nlohmann::json;
using Millis = std::chrono::milliseconds;

// The published States of a running application, in the order they were sent.
class StateStream {
 public:
  explicit StateStream(int port);
  // Reads States until one satisfies `wanted`; none at the limit or when the stream ends.
  std::optional<Json> waitFor(const std::function<bool(const Json&)>& wanted, Millis limit);

 private:
  bool readMore(std::chrono::steady_clock::time_point deadline);
  std::optional<Json> nextEvent();

  Fd fd_;
  std::string raw_;   // as received, framing included
  std::string body_;  // the stream's content once the chunk framing is taken off
  bool chunked_ = false;
  bool headersDone_ = false;
};

class SimApp {
 public:
  // Starts `<program> -sim -no-open -v -port <port> <flags>` with `env` and waits for its
  // simulated iPhone.
  SimApp(int port, std::vector<std::string> env, std::string program = "morvane", std::vector<std::string> flags = {});
  // Starts `morvane -usb-only -no-open -v -port <port>` with `env`, its multiplexer the running
  // simulator's: what -sim does, with a simulator of the test's own choosing.
  SimApp(int port, std::vector<std::string> env, const RunningDevsim& devsim);

  bool ready() const { return !control_.empty(); }
  Child& process() { return *process_; }
  const std::string& udid() const { return udid_; }
  const std::string& control() const { return control_; }

  // A call to the simulated device's control API; null when it fails.
  Json devsim(const std::string& method, const std::string& path, const Json& body = nullptr);
  // Changes the simulated device's settings.
  Json change(const Json& settings) { return devsim("POST", "/devices/" + udid_, settings); }
  // The device's records ("locations" or "requests"), once at least `count` are there or at the limit.
  Json records(const std::string& kind, size_t count, Millis limit);

  // The application's /api/status.
  Json status();
  std::optional<Json> waitForState(const std::function<bool(const Json&)>& wanted, Millis limit);

 private:
  Json call(const std::string& method, const std::string& path, const Json& body, Millis limit);
  // Learns the simulated device and opens the State stream once control_ is known.
  void meetDevice();

  int port_;
  std::unique_ptr<Child> process_;
  std::string control_;  // "127.0.0.1:<port>" of devsim's control API
  std::string udid_;
  std::unique_ptr<StateStream> states_;
};

}  // namespace morvane
