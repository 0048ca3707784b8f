// The diagnostics word: the running program's report, or, when none runs, the one this process
// can make from the multiplexer and the devices alone.

#include "device/services.hpp"
#include "diag/gather.hpp"
#include "shell/alive.hpp"
#include "shell/cli.hpp"
#include "shell/cli_args.hpp"
#include "shell/cli_client.hpp"

#ifndef MORVANE_APP_VERSION
#error "the build sets MORVANE_APP_VERSION"
#endif

namespace morvane {

int runDiagnostics(const std::vector<std::string>& args, const CliContext& ctx, CliClient& client) {
  if (args.size() > 1) return usageErr(ctx.err, Error("diagnostico no lleva argumentos"));
  if (morvaneAlive(client.hostPort())) return client.call("GET", "diagnostics");
  diag::DeviceSurveyor surveyor(device::realDeviceServices());
  ctx.out << diag::standaloneReport(surveyor, MORVANE_APP_VERSION);
  return 0;
}

}  // namespace morvane
