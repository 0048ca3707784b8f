// The routes that reach the application shell rather than the engine: start at login, quitting,
// the build's settings and opening an address in the user's own handler.

#include "base/json.hpp"
#include "http/api.hpp"
#include "http/api_bodies.hpp"

namespace morvane::http {
namespace {

const Error& kErrAgentQuit =
    Error::lasting("con el inicio automático activado Morvane se relanza solo; desactívalo primero");
const Error& kErrLinkRefused = Error::lasting("enlace no permitido");

// Small fixed records: their keys are written in alphabetical order.
void writeFlags(ResponseWriter& w, std::initializer_list<std::pair<const char*, bool>> members) {
  JsonWriter j;
  j.beginObject();
  for (const auto& [key, value] : members) j.key(key).boolean(value);
  j.endObject();
  writeJSON(w, 200, *std::move(j).finish());
}

void writeAutostartStatus(ResponseWriter& w, const ShellLinks& links) {
  writeFlags(w, {{"agent", links.inAgent()}, {"enabled", links.autostartEnabled()}});
}

// Only the web's encrypted scheme and mail: nothing the system would run or read locally.
bool linkAllowed(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("mailto:");
}

}  // namespace

Handler hAutostart(ShellLinks links) {
  return [links = std::move(links)](ResponseWriter& w, Request& r) {
    if (r.method() != "POST") return writeAutostartStatus(w, links);
    const auto& body = r.body();
    if (!body) return failJSON(w, 400, body.error());
    auto enabled = decodeEnabled(*body);
    if (!enabled) return failJSON(w, 400, enabled.error());

    if (*enabled) {
      if (!links.inAgent()) {
        if (auto st = links.autostartOn(); !st) return failJSON(w, 500, st.error());
        // The copy started at login takes over once this one has gone.
        links.quitSoon();
      }
    } else if (links.inAgent()) {
      // Unloading the agent ends this very process: the answer goes first, the unloading later.
      links.removeAutostartFile();
      writeFlags(w, {{"closing", true}, {"enabled", false}});
      links.soon([off = links.autostartOff] { (void)off(); });
      return;
    } else if (auto st = links.autostartOff(); !st) {
      return failJSON(w, 500, st.error());
    }
    writeAutostartStatus(w, links);
  };
}

Handler hQuit(ShellLinks links) {
  return [links = std::move(links)](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    // The system would start the agent's copy again at once.
    if (links.inAgent()) return failJSON(w, 409, kErrAgentQuit);
    writeFlags(w, {{"closing", true}});
    links.quitSoon();
  };
}

Handler hConfig(AppConfig cfg) {
  return [cfg = std::move(cfg)](ResponseWriter& w, Request&) {
    JsonWriter j;
    j.beginObject()
        .key("platform")
        .string(cfg.platform)
        .key("support_url")
        .string(cfg.supportUrl)
        .key("version")
        .string(cfg.version)
        .endObject();
    writeJSON(w, 200, *std::move(j).finish());
  };
}

Handler hOpen(ShellLinks links) {
  return [links = std::move(links)](ResponseWriter& w, Request& r) {
    if (!onlyPost(w, r)) return;
    const auto& body = r.body();
    auto url = body ? decodeURL(*body) : Result<std::string>(fail(body.error()));
    if (!url || !linkAllowed(*url)) return failJSON(w, 400, kErrLinkRefused);
    links.openURL(*url);
    writeFlags(w, {{"ok", true}});
  };
}

}  // namespace morvane::http
