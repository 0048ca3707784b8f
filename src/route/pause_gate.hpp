#pragma once
// Holds a playback still between two steps. A pause never lands in the middle of a step: it waits
// for the step under way, so the last position sent is where the playback stands and resumes.

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace morvane {

class PauseGate {
 public:
  // Returns once no step is under way; steps after it wait for resume.
  void pause();
  void resume();

  // Waits while paused, then returns a lock that keeps pause() out until the step it covers is
  // done; an unlocked one when `stop` ended the wait. `paused` says whether a pause came since
  // the previous step, however short.
  std::unique_lock<std::mutex> enter(std::stop_token stop, bool& paused);

 private:
  std::mutex mu_;
  std::condition_variable_any resumed_;
  bool paused_ = false;
  bool pausedSinceStep_ = false;
};

}  // namespace morvane
