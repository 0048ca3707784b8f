#pragma once
// One request of the command-line client to the running application, and how its answer is shown.

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/state.hpp"

namespace morvane {

inline constexpr std::chrono::milliseconds kCliRequestLimit{45000};  // the whole request

// MORVANE_PORT as a decimal integer within kPortRange, else 8765: a value that cannot be a port
// falls back alike, whether it is a word, 0 or 70000.
int64_t clientPort();

class CliClient {
 public:
  CliClient(int64_t port, std::ostream& out, std::ostream& err);
  const std::string& hostPort() const { return hostPort_; }

  // Sends the request to /api/<path> (the body as JSON when given), prints the outcome and
  // returns the exit status.
  int call(std::string_view method, std::string_view path, std::optional<std::string> body = std::nullopt);
  // The route word: options, then lat,lon points.
  int route(const std::vector<std::string>& args);
  // The walk word: walks until SIGINT or SIGTERM, then stops the walk; the exit status is the
  // stop's.
  int walk(const std::vector<std::string>& args);

 private:
  int printAnswer(std::string_view path, int status, const std::string& body);

  std::string hostPort_;
  std::ostream& out_;
  std::ostream& err_;
};

// Two or three lines: the iPhone, why it is not connected (when known), the location.
void printState(std::ostream& out, const State& s);

}  // namespace morvane
