// The supervisor keeps a session open without the user's help, and the heartbeat re-sends the
// saved location so that a tunnel that died quietly shows itself and gets repaired. Besides its
// period, the supervisor runs when a device is plugged in or trusted and when a session is lost;
// a session lost again soon after its rebuild waits out its pause first.

#include <fmt/format.h>

#include <thread>

#include "base/log.hpp"
#include "engine/engine.hpp"
#include "engine/tunnels_refreshed.hpp"
#include "engine/user_text.hpp"
#include "route/geo.hpp"

namespace morvane {
namespace {

constexpr double kHeartbeatRadiusM = 1.5;

}  // namespace

void Engine::RunSupervisor(std::stop_token stop) {
  std::thread beat([this, stop] { heartbeat(stop); });
  if (tunnelsRefreshed) tunnelsRefreshed->wait(stop);

  SteadyTime windowStart = links_.now();
  int64_t windowCount = 0;
  // A pass at once, then a period after the end of each pass, or sooner when there is news.
  for (Millis wait{0}; supervisorNudge->waitFor(stop, wait) != Nudge::Woken::stopped;) {
    // Whatever else woke us, a rebuild pause is waited out first. A device event ends it.
    if (const Millis left = rebuildPauseLeft(); left > Millis::zero()) {
      wait = left;
      continue;
    }
    wait = links_.timing.supervisorPeriod;
    int64_t reconnects = 0;
    bool connected = false;
    {
      std::lock_guard lock(mu);
      reconnects = state.reconnects;
      connected = state.connected;
    }

    const SteadyTime now = links_.now();
    if (now - windowStart >= links_.timing.healthWindow) {
      if (const int64_t count = reconnects - windowCount; count > 0) {
        const double minutes = std::chrono::duration<double, std::ratio<60>>(now - windowStart).count();
        log::info("salud del tunel", {{"reconexiones", count},
                                      {"minutos", static_cast<int64_t>(minutes)},
                                      {"por_minuto", fmt::format("{:.1f}", static_cast<double>(count) / minutes)}});
      }
      windowStart = now;
      windowCount = reconnects;
    }

    const SteadyTime passStart = std::chrono::steady_clock::now();
    if (!connected) supervisorPass();
    // A pause over before the pass began has been served by it, even when it failed; a new
    // loss during the pass has set a pause of its own.
    endRebuildPause(passStart);
  }
  beat.join();
}

void Engine::supervisorPass() {
  if (auto opened = connect(false); !opened) {
    log::debug("supervisor: sin sesion", {{"err", opened.error()}});
    noteFailure(opened.error());
    return;
  }
  log::debug("supervisor: sesion restablecida");
  reapplyDesired();
}

void Engine::reapplyDesired() {
  // A point the user sets while the saved one is on its way wins: the State takes the re-sent
  // point only while it is still the saved one; otherwise the newer point is sent again, so that
  // the phone ends where the State says whichever send reached it last. A clear meanwhile ends
  // it: the clear's own stop closes the session the old point went through.
  constexpr int kTries = 3;
  std::optional<latLon> saved = desired();
  for (int i = 0; i < kTries && saved; ++i) {
    if (auto sent = sendPoint(saved->lat, saved->lon); !sent) {
      log::warn("supervisor: no se pudo reaplicar la ubicacion", {{"err", sent.error()}});
      return;
    }
    std::lock_guard lock(mu);
    const bool stillSaved = desired_ && desired_->lat == saved->lat && desired_->lon == saved->lon;
    if (stillSaved) state.location = std::array<double, 2>{saved->lat, saved->lon};
    saved = stillSaved ? std::nullopt : desired_;
  }
  emit();
}

void Engine::heartbeat(std::stop_token stop) {
  while (sleepFor(stop, links_.timing.heartbeatPeriod)) {
    std::optional<latLon> saved;
    bool skip = false;
    {
      std::lock_guard lock(mu);
      saved = desired_;
      // Quiet while something moves the phone; a paused route's point is the saved one.
      skip = (state.routing && !state.paused) || state.walking || !state.connected || !saved;
    }
    if (skip) continue;

    const auto [lat, lon] = jitter(saved->lat, saved->lon, kHeartbeatRadiusM);
    auto beat = sendPoint(lat, lon);
    if (beat) continue;
    if (isError(beat.error(), kErrNoDevice)) {
      // The session went between the check and the call: whoever closed it has said why.
      log::debug("latido sin sesion");
      continue;
    }
    log::warn("latido fallido", {{"err", beat.error()}});
    {
      std::lock_guard lock(mu);
      state.connected = false;
      state.error = userText(beat.error());
    }
    emit();
  }
}

}  // namespace morvane
