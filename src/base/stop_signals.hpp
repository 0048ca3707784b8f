#pragma once
// The stop context: a std::stop_source fired by the first SIGINT or SIGTERM. While it is
// installed those signals no longer end the process; a second one during the orderly stop is
// swallowed. release() gives both their default action back.

#include <stop_token>

namespace morvane {

void stopOnSignals(std::stop_source source);
void releaseStopSignals();

}  // namespace morvane
