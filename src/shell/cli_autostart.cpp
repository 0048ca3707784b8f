#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/text.hpp"
#include "shell/cli.hpp"
#include "shell/cli_args.hpp"

namespace morvane {
namespace {

int expectedOnOrOff(const CliContext& ctx, std::string_view given) {
  return usageErr(ctx.err, Error(fmt::format("autostart espera on u off, no {}", quoted(given))));
}

}  // namespace

int runAutostart(const std::vector<std::string>& args, const CliContext& ctx) {
  if (args.empty()) {
    ctx.out << (ctx.autostart.enabled() ? "inicio automático: activado\n" : "inicio automático: desactivado\n");
    return 0;
  }
  // "on off" must not pass for "on": the one word says what to do.
  if (args.size() > 1) return expectedOnOrOff(ctx, fmt::format("{}", fmt::join(args, " ")));
  Status done;
  if (args[0] == "on") {
    done = ctx.autostart.on();
  } else if (args[0] == "off") {
    done = ctx.autostart.off();
  } else {
    return expectedOnOrOff(ctx, args[0]);
  }
  if (!done) {
    ctx.err << "morvane: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace morvane
