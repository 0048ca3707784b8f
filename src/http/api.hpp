#pragma once
// The JSON API: thin handlers that check the method and the body, call one engine or start-at-
// login operation, and answer with the State or a small fixed record. Every answer is one JSON
// value and a line feed with the JSON content type; failures are {"error":"<text>"}. The one
// exception is the diagnostics report, which is plain text for a person to read and paste.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "engine/engine.hpp"
#include "http/request.hpp"

namespace morvane::http {

#ifdef __APPLE__
inline constexpr std::string_view kHostPlatform = "macos";
#else
inline constexpr std::string_view kHostPlatform = "linux";
#endif

struct AppConfig {
  std::string version;                     // the build's appVersion
  std::string supportUrl;                  // empty hides the page's support button
  std::string platform{kHostPlatform};     // "macos" or "linux": the page names the computer after it
};

// What the API reaches in the application shell: start at login, ending the process, opening an
// address. Start-up passes the real ones; tests record the calls.
struct ShellLinks {
  std::function<bool()> inAgent;           // this process is the one started at login
  std::function<bool()> autostartEnabled;  // the start-at-login file exists
  std::function<Status()> autostartOn;
  std::function<Status()> autostartOff;
  std::function<void()> removeAutostartFile;  // errors ignored
  std::function<void()> quitSoon;             // ends this process 500 ms from now
  // Runs the action 500 ms from now on a task of its own, so the answer goes out first.
  std::function<void(std::function<void()>)> soon;
  std::function<void(const std::string&)> openURL;  // started, never waited for
};

void writeJSON(ResponseWriter& w, int status, std::string_view json);
// {"error":"<text>"}
void failJSON(ResponseWriter& w, int status, const Error& err);
void writeState(ResponseWriter& w, const State& s);
// True for POST; otherwise answers 405 "se esperaba POST" and the handler stops.
bool onlyPost(ResponseWriter& w, const Request& r);

Handler hStatus(Engine& engine);
Handler hConnect(Engine& engine);
Handler hDisconnect(Engine& engine);
Handler hLocation(Engine& engine);
Handler hClear(Engine& engine);
Handler hRoute(Engine& engine);
Handler hRouteStop(Engine& engine);
Handler hRoutePause(Engine& engine);
Handler hRouteResume(Engine& engine);
Handler hWalk(Engine& engine);
Handler hWalkStop(Engine& engine);
Handler hAutostart(ShellLinks links);
Handler hQuit(ShellLinks links);
Handler hConfig(AppConfig cfg);
Handler hOpen(ShellLinks links);
// The diagnostics report (text/plain), its device reads limited in time and shared by
// simultaneous requests.
Handler hDiagnostics(Engine& engine, AppConfig cfg);

}  // namespace morvane::http
