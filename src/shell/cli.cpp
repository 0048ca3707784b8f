#include "shell/cli.hpp"

#include <algorithm>
#include <array>

#include "base/json.hpp"
#include "shell/alive.hpp"
#include "shell/cli_args.hpp"
#include "shell/cli_client.hpp"

namespace morvane {
namespace {

constexpr std::array<std::string_view, 12> kCommandWords = {"status", "connect", "set",       "clear",
                                                            "route",  "stop",    "pause",     "resume",
                                                            "walk",   "help",    "autostart", "diagnostico"};

// "autostart on|off" goes through a running application, which may end itself; anything else
// about start at login, usage errors included, is done here.
int autostartWord(const std::vector<std::string>& args, const CliContext& ctx, CliClient& client) {
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (rest.size() == 1 && (rest[0] == "on" || rest[0] == "off") && morvaneAlive(client.hostPort())) {
    JsonWriter j;
    j.beginObject().key("enabled").boolean(rest[0] == "on").endObject();
    return client.call("POST", "autostart", *std::move(j).finish());
  }
  return runAutostart(rest, ctx);
}

}  // namespace

bool isCLI(const std::vector<std::string>& args) {
  return args.size() >= 2 && std::ranges::find(kCommandWords, args[1]) != kCommandWords.end();
}

int runCLI(const std::vector<std::string>& args, const CliContext& ctx) {
  CliClient client(clientPort(), ctx.out, ctx.err);
  const std::string& word = args.at(0);
  if (word == "status") return client.call("GET", "status");
  if (word == "connect") return client.call("POST", "connect");
  if (word == "clear") return client.call("POST", "clear");
  if (word == "stop") return client.call("POST", "route/stop");
  if (word == "pause") return client.call("POST", "route/pause");
  if (word == "resume") return client.call("POST", "route/resume");
  if (word == "help") {
    ctx.out << usageText();
    return 0;
  }
  if (word == "set") {
    auto point = parseLatLonArgs({args.begin() + 1, args.end()});
    if (!point) return usageErr(ctx.err, point.error());
    JsonWriter j;
    j.beginObject().key("lat").number(point->lat).key("lon").number(point->lon).endObject();
    return client.call("POST", "location", *std::move(j).finish());
  }
  if (word == "route") return client.route({args.begin() + 1, args.end()});
  if (word == "walk") return client.walk({args.begin() + 1, args.end()});
  if (word == "autostart") return autostartWord(args, ctx, client);
  if (word == "diagnostico") return runDiagnostics(args, ctx, client);
  return usageErr(ctx.err, Error("orden desconocida: " + word));
}

}  // namespace morvane
