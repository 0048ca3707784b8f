#include "shell/browser.hpp"

#include "base/log.hpp"
#include "base/process.hpp"

namespace morvane {

void openBrowser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  if (auto st = startProcess({opener, url}); !st) {
    log::warn("no se pudo abrir el navegador", {{"err", st.error()}, {"url", url}});
  }
}

}  // namespace morvane
