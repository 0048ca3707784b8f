#pragma once
// Start at login: the program started whenever the user logs in and restarted whenever it ends,
// with -no-open. One contract, two backends: a launchd agent (macOS) and a systemd user unit
// (Linux). The build picks one; both are built and tested everywhere.
//
// "Enabled" means only that the backend's file exists. A process knows it is the copy the
// system started only through inAgent().

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane {

inline constexpr std::chrono::milliseconds kServiceToolLimit{30000};  // one launchctl or systemctl run

// What the backends read from the system; tests point them at a temporary home.
struct AutostartSystem {
  std::string home;                                 // the user's home directory
  std::string configHome;                           // where per-user configuration goes (XDG_CONFIG_HOME or ~/.config)
  unsigned uid = 0;                                 // the real user ID
  std::function<Result<std::string>()> executable;  // the running program, links resolved
  std::ostream* out;                                // where on() and off() print their line
};

// The running user's system, printing to standard output.
AutostartSystem currentSystem();

class Autostart {
 public:
  virtual ~Autostart() = default;
  // The file whose existence means "enabled".
  virtual std::string filePath() const = 0;
  // This process is the copy the system started.
  virtual bool inAgent() const = 0;
  // Installs and loads the backend's file; prints its line on success.
  virtual Status on() = 0;
  // Unloads (ending the system's copy, this process if it is that copy) and removes the file;
  // prints "inicio automático desactivado" on success.
  virtual Status off() = 0;
  // Makes the setting read as off at once, leaving the running copy alone; errors ignored.
  virtual void forget() = 0;

  bool enabled() const;
};

// The backends' file steps. A failure reads as a sentence for the user naming the path (the
// command line prints it, the page shows it); the system's own words stay in the wrapped error.
Status makeAutostartDir(const std::string& dir);
Status writeAutostartFile(const std::string& path, std::string_view text);
Status removeAutostartFile(const std::string& path);

std::unique_ptr<Autostart> launchdAgent(AutostartSystem sys);
std::unique_ptr<Autostart> systemdUnit(AutostartSystem sys);
// The backend of this build for the running user.
std::unique_ptr<Autostart> platformAutostart();

// How the start at login is named in the texts of this build.
#ifdef __APPLE__
inline constexpr std::string_view kAtLogin = "con el Mac";
#else
inline constexpr std::string_view kAtLogin = "al iniciar sesión";
#endif

}  // namespace morvane
