#pragma once
// The one object that owns the session with the iPhone: the published State, its subscribers and
// the saved location (desired.json in the state directory). One exists per process.
//
// Locks: connMu (a whole connection attempt) before mu (state and session handles), connMu before
// subsMu (subscribers). mu and subsMu are never held together, and nothing under mu touches the
// device, a file or emit.

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "engine/state.hpp"
#include "engine/state_queue.hpp"

namespace morvane {

struct latLon {
  double lat = 0;
  double lon = 0;
};

class Engine {
 public:
  static constexpr size_t kMaxSubscribers = 32;
  static constexpr size_t kQueueCapacity = 16;

  explicit Engine(std::string stateDir) : stateDir_(std::move(stateDir)) {}
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // A new queue that receives a copy of every later State, or nullptr when kMaxSubscribers are
  // registered. No initial State: the caller takes a Snapshot itself.
  std::shared_ptr<StateQueue> Subscribe();
  // Removes and closes the queue if it is registered; otherwise nothing.
  void Unsubscribe(const std::shared_ptr<StateQueue>& q);
  // Offers the current State to every subscriber without waiting; a full queue drops it.
  void emit();
  // A deep copy of the State (the Setup record is shared: it is never modified).
  State Snapshot() const;

  // Reads desired.json into the saved location; a missing or malformed file leaves it unset
  // and logs nothing.
  void LoadDesired();
  std::optional<latLon> desired() const;
  const std::string& stateDir() const { return stateDir_; }
  std::string desiredPath() const;

  bool useNative = true;  // set by start-up before any task sees the engine, never changed

 private:
  // Writes the saved location whole or not at all, or removes the file when there is none.
  // Failures are ignored: the in-memory value stays authoritative.
  void saveDesired();

  mutable std::mutex mu;
  State state;
  std::optional<latLon> desired_;
  const std::string stateDir_;

  std::mutex subsMu;
  std::set<std::shared_ptr<StateQueue>> subs;

  friend class EngineTestAccess;
};

std::unique_ptr<Engine> NewEngine(std::string stateDir);

}  // namespace morvane
