// The walk word: starts a walk, holds it until the user stops it, then ends it.

#include <signal.h>

#include "base/json.hpp"
#include "shell/cli_args.hpp"
#include "shell/cli_client.hpp"

namespace morvane {

int CliClient::walk(const std::vector<std::string>& args) {
  auto walk = parseWalkArgs(args);
  if (!walk) return usageErr(err_, walk.error());

  // Blocked before the first request, so that a Ctrl-C that comes while it is on its way is held
  // and ends the walk once it has started, rather than ending this process and leaving the phone
  // walking. The client starts no threads, so sigwait is the only taker. A closed terminal
  // (SIGHUP) ends it too: nobody would be left to stop the walk.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  JsonWriter j;
  j.beginObject().key("heading").number(walk->headingDeg).key("speed_kmh").number(walk->speedKmh).endObject();
  // Both numbers are finite: the heading is brought into [0, 360), the speed is a decimal.
  if (const int status = call("POST", "walk", *std::move(j).finish()); status != 0) return status;
  out_ << "Caminando. Pulsa Ctrl-C para parar.\n" << std::flush;

  int sig = 0;
  sigwait(&stopSignals, &sig);
  return call("POST", "walk/stop");
}

}  // namespace morvane
