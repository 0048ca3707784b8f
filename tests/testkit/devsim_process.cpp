#include "testkit/devsim_process.hpp"

#include <regex>

namespace morvane {

Result<RunningDevsim> startDevsim(const std::vector<std::string>& flags) {
  RunningDevsim d;
  std::vector<std::string> args{"morvane-devsim"};
  args.insert(args.end(), flags.begin(), flags.end());
  d.child = std::make_unique<Child>(std::move(args), std::vector<std::string>{}, true);
  if (!d.child->waitForLine("devsim listo:", kDevsimReadyLimit))
    return fail("morvane-devsim no arranco: " + d.child->output());
  std::smatch m;
  const std::string ready = d.child->lineWith("devsim listo:");
  static const std::regex kReady(R"(devsim listo: usbmux (127\.0\.0\.1:\d+) control http://(127\.0\.0\.1:\d+)/)");
  if (!std::regex_match(ready, m, kReady)) return fail("linea de arranque inesperada: " + ready);
  d.usbmux = m[1];
  d.control = m[2];
  return d;
}

}  // namespace morvane
