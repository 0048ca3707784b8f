#include "engine/connect_attempt.hpp"

namespace morvane {
namespace {

const char* stepName(ConnectStep step) {
  switch (step) {
    case ConnectStep::mux: return "multiplexor USB";
    case ConnectStep::pairing: return "emparejamiento";
    case ConnectStep::lockdown: return "lockdown";
    case ConnectStep::tunnel: return "túnel";
    case ConnectStep::discovery: return "descubrimiento de servicios";
    case ConnectStep::hub: return "hub de instrumentos";
    case ConnectStep::location: return "canal de ubicación";
    case ConnectStep::count: break;
  }
  return "?";
}

Millis since(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - from);
}

}  // namespace

AttemptTrace::AttemptTrace() : started_(std::chrono::system_clock::now()), clock_(std::chrono::steady_clock::now()) {
  begun_.fill(clock_);
}

void AttemptTrace::begin(ConnectStep step) {
  begun_[static_cast<size_t>(step)] = std::chrono::steady_clock::now();
}

void AttemptTrace::ok(ConnectStep step, std::string detail) {
  end(step, StepOutcome::ok, std::move(detail));
}

void AttemptTrace::failed(ConnectStep step, std::string detail) {
  end(step, StepOutcome::failed, std::move(detail));
}

void AttemptTrace::skipped(ConnectStep step, std::string why) {
  steps_[static_cast<size_t>(step)] = StepRecord{stepName(step), StepOutcome::skipped, Millis{0}, std::move(why)};
}

void AttemptTrace::end(ConnectStep step, StepOutcome outcome, std::string detail) {
  const auto i = static_cast<size_t>(step);
  steps_[i] = StepRecord{stepName(step), outcome, since(begun_[i]), std::move(detail)};
}

ConnectAttempt AttemptTrace::finish(const Status& result) && {
  ConnectAttempt a{started_, since(clock_), result.has_value(), result ? "conectado" : result.error().text(), {}};
  a.steps.reserve(steps_.size());
  for (size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i])
      a.steps.push_back(std::move(*steps_[i]));
    else
      a.steps.push_back(
          {stepName(static_cast<ConnectStep>(i)), StepOutcome::skipped, Millis{0}, "no se llegó a este paso"});
  }
  return a;
}

void AttemptHistory::add(ConnectAttempt attempt) {
  std::lock_guard lock(mu_);
  attempts_.push_front(std::move(attempt));
  if (attempts_.size() > kKeptAttempts) attempts_.pop_back();
}

std::vector<ConnectAttempt> AttemptHistory::recent() const {
  std::lock_guard lock(mu_);
  return {attempts_.begin(), attempts_.end()};
}

}  // namespace morvane
