// How the engine learns that its session works or is gone, and when a lost one is rebuilt: at
// once the first time, after a growing pause while sessions keep dying young (RebuildPacing).
// During the pause the State says `recovering`, and the supervisor rebuilds when it is over.

#include "engine/engine.hpp"

namespace morvane {

bool Engine::sessionProved(const std::shared_ptr<LocationSimulation>& service) {
  std::lock_guard lock(mu);
  // A success on a session that was replaced or torn down meanwhile says nothing about the engine.
  if (svc != service) return false;
  const bool changed = !state.connected || !state.error.empty();
  state.connected = true;
  state.error.clear();
  return changed;
}

bool Engine::sessionFailed(const std::shared_ptr<LocationSimulation>& service) {
  Detached gone;
  bool paused = false;
  {
    std::lock_guard lock(mu);
    // Only this session: one that another task has built since is left alone.
    if (svc == service) {
      gone = detachLocked();
      pauseRebuildLocked();
    }
    paused = rebuildPauseEnd.has_value();
  }
  if (!gone.service) return !paused;
  gone.close();
  if (!paused) return true;
  emit();
  supervisorNudge->nudge();  // to wait out the pause
  return false;
}

void Engine::setRebuilding(bool on) {
  {
    std::lock_guard lock(mu);
    rebuilding += on ? 1 : -1;
    syncRecoveringLocked();
  }
  emit();
}

void Engine::pauseRebuildLocked() {
  const Millis pause = pacing.lost(links_.now());
  if (pause > Millis::zero())
    rebuildPauseEnd = std::chrono::steady_clock::now() + pause;
  else
    rebuildPauseEnd.reset();
  syncRecoveringLocked();
}

void Engine::endRebuildPause(SteadyTime over) {
  bool changed = false;
  {
    std::lock_guard lock(mu);
    if (!rebuildPauseEnd || *rebuildPauseEnd > over) return;
    rebuildPauseEnd.reset();
    changed = syncRecoveringLocked();
  }
  if (changed) emit();
}

Millis Engine::rebuildPauseLeft() const {
  std::lock_guard lock(mu);
  if (!rebuildPauseEnd) return Millis::zero();
  return std::max(Millis::zero(),
                  std::chrono::ceil<Millis>(*rebuildPauseEnd - std::chrono::steady_clock::now()));
}

bool Engine::syncRecoveringLocked() {
  const bool on = rebuilding > 0 || rebuildPauseEnd.has_value();
  return std::exchange(state.recovering, on) != on;
}

}  // namespace morvane
