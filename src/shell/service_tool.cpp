#include "shell/service_tool.hpp"

#include <fmt/format.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "shell/autostart.hpp"

namespace morvane {

Status runServiceTool(const std::vector<std::string>& argv) {
  std::string output;
  auto ran = runProcessCombined(argv, kServiceToolLimit, output);
  if (ran) return ran;
  const std::string_view said = trimSpace(output);
  if (said.empty())
    return fail(
        Error::wrapping(ran.error(), fmt::format("no se pudo usar {} ({}); comprueba que está instalado y repite",
                                                 argv.front(), ran.error().text())));
  return fail(Error::wrapping(ran.error(), fmt::format("{}: {}", argv.front(), said)));
}

void runServiceToolQuietly(const std::vector<std::string>& argv) {
  std::string output;
  (void)runProcessCombined(argv, kServiceToolLimit, output);
}

}  // namespace morvane
