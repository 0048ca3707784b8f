#pragma once
// What one connection attempt did, step by step: how long each step took, how it ended and what
// it saw. An attempt is traced as it runs and then kept, with the few before it, for the
// diagnostics report; nothing is written to disk.

#include <array>
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/timing.hpp"

namespace morvane {

// In the order an attempt goes through them.
enum class ConnectStep { mux, pairing, lockdown, tunnel, discovery, hub, location, count };

enum class StepOutcome { ok, failed, skipped };

struct StepRecord {
  std::string name;  // the step's name as the report shows it
  StepOutcome outcome = StepOutcome::skipped;
  Millis took{0};
  std::string detail;
};

struct ConnectAttempt {
  std::chrono::system_clock::time_point started;
  Millis took{0};
  bool ok = false;
  std::string result;             // "conectado", or the failure's full text
  std::vector<StepRecord> steps;  // every step, in order
};

// One attempt as it runs, fed by the task that connects: no lock, no device call.
class AttemptTrace {
 public:
  AttemptTrace();

  // Starts the step's clock; ok and failed measure from here.
  void begin(ConnectStep step);
  void ok(ConnectStep step, std::string detail);
  void failed(ConnectStep step, std::string detail);
  void skipped(ConnectStep step, std::string why);
  // The whole attempt; a step it never reached is skipped, saying so.
  ConnectAttempt finish(const Status& result) &&;

 private:
  void end(ConnectStep step, StepOutcome outcome, std::string detail);

  std::chrono::system_clock::time_point started_;
  std::chrono::steady_clock::time_point clock_;
  std::array<std::chrono::steady_clock::time_point, static_cast<size_t>(ConnectStep::count)> begun_{};
  std::array<std::optional<StepRecord>, static_cast<size_t>(ConnectStep::count)> steps_;
};

// The last kKeptAttempts attempts. Its lock is held only to add or copy, never with another.
class AttemptHistory {
 public:
  static constexpr size_t kKeptAttempts = 5;

  void add(ConnectAttempt attempt);
  // Newest first.
  std::vector<ConnectAttempt> recent() const;

 private:
  mutable std::mutex mu_;
  std::deque<ConnectAttempt> attempts_;
};

}  // namespace morvane
