#include "diag/report.hpp"

#include <fmt/format.h>

#include <ctime>

#include "base/duration_text.hpp"
#include "diag/redact.hpp"

#ifndef MORVANE_USBMUXD_VERSION
#error "the build sets MORVANE_USBMUXD_VERSION"
#endif

namespace morvane::diag {
namespace {

using Clock = std::chrono::system_clock;

std::string utcText(Clock::time_point t, bool millis) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
  if (!millis) return std::string(text) + "Z";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return fmt::format("{}.{:03}Z", text, ms);
}

std::string orUnread(const std::string& value) {
  return value.empty() ? "sin respuesta" : value;
}

const char* outcomeText(StepOutcome o) {
  switch (o) {
    case StepOutcome::ok: return "ok";
    case StepOutcome::failed: return "fallo";
    case StepOutcome::skipped: return "omitido";
  }
  return "?";
}

void heading(std::string& out, std::string_view title) {
  out += fmt::format("\n== {} ==\n", title);
}

void programSection(std::string& out, const ProgramInfo& p) {
  heading(out, "Programa");
  out += fmt::format("Versión: {}\nCompilación: {}\nSistema: {} ({})\nArquitectura: {}\n", p.version, p.build, p.os,
                     p.kernel, p.arch);
}

void muxSection(std::string& out, const DeviceSurvey& s) {
  heading(out, "Multiplexor USB");
  if (s.mux.reachable)
    out += "Accesible: sí\n";
  else if (!s.mux.error.empty())
    out += fmt::format("Accesible: no: {}\n", s.mux.error);
  else
    out += "Accesible: sin respuesta\n";
  out += fmt::format("Dirección: {}\n", s.mux.address);
  out += "Versión: cliente libusbmuxd " MORVANE_USBMUXD_VERSION " (al compilar); el servicio no la informa\n";
}

void devicesSection(std::string& out, const DeviceSurvey& s, Millis limit) {
  heading(out, "Dispositivos");
  if (s.mux.reachable && s.devices.empty()) out += "Ninguno en la lista del multiplexor.\n";
  for (const DeviceReport& d : s.devices) {
    out += fmt::format("- {}: {}, {}, iOS {}\n", shortUdid(d.udid), orUnread(d.name), orUnread(d.productType),
                       orUnread(d.productVersion));
    out += fmt::format("  Conexión: {}\n  Emparejado: {}\n  Confía en este ordenador: {}\n  Modo Desarrollador: {}\n",
                       d.link, orUnread(d.paired), orUnread(d.trusted), orUnread(d.developerMode));
  }
  if (!s.complete)
    out += fmt::format("Sin respuesta en {}: {}; lo demás no se leyó.\n", durationText(limit), s.pending);
}

void attemptsSection(std::string& out, const std::vector<ConnectAttempt>& attempts) {
  heading(out, "Últimos intentos de conexión");
  if (attempts.empty()) out += "Ninguno todavía.\n";
  for (const ConnectAttempt& a : attempts) {
    out += fmt::format("{}, {} ms: {}\n", utcText(a.started, true), a.took.count(),
                       a.ok ? a.result : "fallo: " + a.result);
    for (const StepRecord& s : a.steps)
      out += fmt::format("  {}: {}, {} ms, {}\n", s.name, outcomeText(s.outcome), s.took.count(), s.detail);
  }
}

}  // namespace

std::string buildReport(const ReportInput& in) {
  std::string out = fmt::format("Informe de diagnóstico de Morvane\nGenerado: {}\n", utcText(in.generated, false));
  if (!in.running) out += "Morvane no está abierto: este informe no tiene intentos de conexión, estado ni registro.\n";
  programSection(out, in.program);
  muxSection(out, in.survey);
  devicesSection(out, in.survey, in.surveyLimit);
  if (in.running) {
    attemptsSection(out, in.running->attempts);
    heading(out, "Estado");
    out += in.running->stateJson;
    out += '\n';
    heading(out, fmt::format("Registro (últimas {} líneas)", in.running->logLines.size()));
    for (const std::string& line : in.running->logLines) {
      out += coarsenCoordinates(line);
      out += '\n';
    }
  }
  std::vector<std::string> udids = in.knownUdids;
  for (const DeviceReport& d : in.survey.devices) udids.push_back(d.udid);
  return redactSecrets(out, udids);
}

}  // namespace morvane::diag
