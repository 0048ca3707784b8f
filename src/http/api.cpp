#include "http/api.hpp"

#include "base/json.hpp"

namespace morvane::http {

void writeJSON(ResponseWriter& w, int status, std::string_view json) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.writeHeader(status);
  w.write(json);
  w.write("\n");
}

void failJSON(ResponseWriter& w, int status, const Error& err) {
  JsonWriter j;
  j.beginObject().key("error").string(err.text()).endObject();
  writeJSON(w, status, *std::move(j).finish());
}

void writeState(ResponseWriter& w, const State& s) {
  auto json = encodeState(s);
  if (!json) return failJSON(w, 500, json.error());
  writeJSON(w, 200, *json);
}

Handler hStatus(Engine& engine) {
  return [&engine](ResponseWriter& w, Request&) { writeState(w, engine.Snapshot()); };
}

Handler hConfig(AppConfig cfg) {
  return [cfg = std::move(cfg)](ResponseWriter& w, Request&) {
    JsonWriter j;
    j.beginObject().key("support_url").string(cfg.supportUrl).key("version").string(cfg.version).endObject();
    writeJSON(w, 200, *std::move(j).finish());
  };
}

}  // namespace morvane::http
