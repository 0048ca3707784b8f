#pragma once
// The stop context: a std::stop_source fired by the first SIGINT or SIGTERM. Once installed those
// signals no longer end the process; a later one, during the orderly stop or in the moment between
// its end and the process's exit, is swallowed so the exit status stays the stop's own.

#include <stop_token>

namespace morvane {

void stopOnSignals(std::stop_source source);

}  // namespace morvane
