#include "shell/service_tool.hpp"

#include "base/process.hpp"
#include "base/text.hpp"
#include "shell/autostart.hpp"

namespace morvane {

Status runServiceTool(const std::vector<std::string>& argv) {
  std::string output;
  auto ran = runProcessCombined(argv, kServiceToolLimit, output);
  if (ran) return ran;
  const std::string_view said = trimSpace(output);
  return fail(
      Error::wrapping(ran.error(), argv.front() + ": " + std::string(said.empty() ? ran.error().text() : said)));
}

void runServiceToolQuietly(const std::vector<std::string>& argv) {
  std::string output;
  (void)runProcessCombined(argv, kServiceToolLimit, output);
}

}  // namespace morvane
