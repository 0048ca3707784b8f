#pragma once
// The JSON answers of the API: one JSON value and a line feed, always with the JSON content type.

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/engine.hpp"
#include "http/request.hpp"

namespace morvane::http {

struct AppConfig {
  std::string version;     // the build's appVersion
  std::string supportUrl;  // empty hides the page's support button
};

void writeJSON(ResponseWriter& w, int status, std::string_view json);
// {"error":"<text>"}
void failJSON(ResponseWriter& w, int status, const Error& err);
void writeState(ResponseWriter& w, const State& s);

Handler hStatus(Engine& engine);
Handler hConfig(AppConfig cfg);

}  // namespace morvane::http
