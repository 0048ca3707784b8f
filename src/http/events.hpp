#pragma once
// /events: every change of the engine's State pushed as a server-sent event, the current State
// first, and a keep-alive comment on a fixed period whether or not events were sent. The streams
// are written by one EventFanout of the route, not by their connections' threads.

#include <chrono>

#include "engine/engine.hpp"
#include "http/request.hpp"

namespace morvane::http {

inline constexpr std::chrono::milliseconds kKeepAlivePeriod{25000};

Handler hEvents(Engine& engine, std::chrono::milliseconds keepAlive = kKeepAlivePeriod);

}  // namespace morvane::http
