// The diagnostics report as plain text, for the page to copy and the command line to print.

#include "diag/gather.hpp"
#include "http/api.hpp"

namespace morvane::http {

Handler hDiagnostics(Engine& engine, AppConfig cfg) {
  // One survey for the route table: simultaneous requests share the one that is running.
  auto surveyor = std::make_shared<diag::DeviceSurveyor>(engine.deviceServices());
  return [&engine, surveyor, version = std::move(cfg.version)](ResponseWriter& w, Request&) {
    const std::string report = diag::runningReport(engine, *surveyor, version);
    w.setHeader("Content-Type", "text/plain; charset=utf-8");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.writeHeader(200);
    w.write(report);
  };
}

}  // namespace morvane::http
