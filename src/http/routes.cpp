#include "http/routes.hpp"

#include "http/events.hpp"
#include "http/static_files.hpp"

namespace morvane::http {

void addRoutes(Mux& mux, Engine& engine, EmbeddedDir ui, const AppConfig& config, const ShellLinks& shell) {
  mux.fallback(staticFiles(std::move(ui)));
  mux.handle("/api/status", hStatus(engine));
  mux.handle("/api/connect", hConnect(engine));
  mux.handle("/api/disconnect", hDisconnect(engine));
  mux.handle("/api/location", hLocation(engine));
  mux.handle("/api/clear", hClear(engine));
  mux.handle("/api/route", hRoute(engine));
  mux.handle("/api/route/stop", hRouteStop(engine));
  mux.handle("/api/route/pause", hRoutePause(engine));
  mux.handle("/api/route/resume", hRouteResume(engine));
  mux.handle("/api/walk", hWalk(engine));
  mux.handle("/api/walk/stop", hWalkStop(engine));
  mux.handle("/api/autostart", hAutostart(shell));
  mux.handle("/api/quit", hQuit(shell));
  mux.handle("/api/config", hConfig(config));
  mux.handle("/api/open", hOpen(shell));
  mux.handle("/api/diagnostics", hDiagnostics(engine, config));
  mux.handle("/events", hEvents(engine));
}

}  // namespace morvane::http
