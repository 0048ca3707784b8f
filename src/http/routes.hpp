#pragma once
// The application's route table: the web files for every path not listed, the JSON API and the
// event stream. Each API path matches exactly itself, any method.

#include "engine/engine.hpp"
#include "http/api.hpp"
#include "http/embedded_fs.hpp"
#include "http/mux.hpp"

namespace morvane::http {

void addRoutes(Mux& mux, Engine& engine, EmbeddedDir ui, const AppConfig& config, const ShellLinks& shell);

}  // namespace morvane::http
