#include <fmt/format.h>

#include "base/text.hpp"
#include "shell/cli.hpp"
#include "shell/cli_args.hpp"

namespace morvane {

int runAutostart(const std::vector<std::string>& args, const CliContext& ctx) {
  if (args.empty()) {
    ctx.out << (ctx.autostart.enabled() ? "inicio automático: activado\n" : "inicio automático: desactivado\n");
    return 0;
  }
  Status done;
  if (args[0] == "on") {
    done = ctx.autostart.on();
  } else if (args[0] == "off") {
    done = ctx.autostart.off();
  } else {
    return usageErr(ctx.err, Error(fmt::format("autostart espera on u off, no {}", quoted(args[0]))));
  }
  if (!done) {
    ctx.err << "morvane: " << done.error().text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace morvane
