// Start at login on Linux: a systemd user unit, which is how a per-user program is started at
// login and restarted there. The unit's log is the journal (journalctl --user -u morvane).

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "base/fs.hpp"
#include "shell/autostart.hpp"
#include "shell/service_tool.hpp"

namespace morvane {
namespace {

constexpr std::string_view kUnit = "morvane.service";
// Set for the unit's process only: how a copy knows that the system started it.
constexpr std::string_view kAgentVariable = "MORVANE_SERVICE";

// One word of a command line as systemd reads it: in double quotes, with its own escapes for
// quotes and backslashes, "%%" for a percent sign (specifiers) and "$$" for a dollar sign
// (variable expansion).
std::string quoteForUnit(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// A path in a condition is read as it stands, apart from specifiers.
std::string escapeSpecifiers(std::string_view path) {
  std::string out;
  for (char c : path) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out;
}

class SystemdUnit final : public Autostart {
 public:
  explicit SystemdUnit(AutostartSystem sys) : sys_(std::move(sys)) {}

  std::string filePath() const override { return joinPath(sys_.configHome, fmt::format("systemd/user/{}", kUnit)); }

  bool inAgent() const override {
    const char* unit = std::getenv(std::string(kAgentVariable).c_str());
    return unit != nullptr && unit == kUnit;
  }

  Status on() override {
    auto exe = sys_.executable();
    if (!exe) return fail(exe.error());
    if (auto made = makeAutostartDir(parentDir(filePath())); !made) return made;
    if (auto written = writeAutostartFile(filePath(), unitFile(*exe)); !written) return written;
    runServiceToolQuietly({"systemctl", "--user", "daemon-reload"});
    if (auto started = runServiceTool({"systemctl", "--user", "enable", "--now", std::string(kUnit)}); !started)
      return started;
    *sys_.out << "inicio automático activado: Morvane arrancará al iniciar sesión y se relanzará si se cierra\n";
    return {};
  }

  Status off() override {
    // Disabling and stopping apart: stopping still works once forget() has taken the file away.
    // Stopping ends the unit's own copy with SIGTERM, which starts its orderly stop.
    runServiceToolQuietly({"systemctl", "--user", "disable", std::string(kUnit)});
    runServiceToolQuietly({"systemctl", "--user", "stop", std::string(kUnit)});
    if (auto removed = removeAutostartFile(filePath()); !removed) return removed;
    *sys_.out << "inicio automático desactivado\n";
    return {};
  }

  void forget() override {
    // Disabled while the file is there, so no link to a missing unit is left behind.
    runServiceToolQuietly({"systemctl", "--user", "disable", std::string(kUnit)});
    (void)removeFile(filePath());
  }

 private:
  std::string unitFile(const std::string& exe) const {
    return fmt::format(
        "[Unit]\n"
        "Description=Morvane\n"
        // Once the program has been uninstalled the unit is skipped, not restarted every 10 s:
        // removing a package cannot reach each user's session to disable it.
        "ConditionFileIsExecutable={}\n"
        "\n"
        "[Service]\n"
        "Environment={}={}\n"
        "ExecStart={} -no-open\n"
        "Restart=always\n"
        "RestartSec=10\n"
        "\n"
        "[Install]\n"
        "WantedBy=default.target\n",
        escapeSpecifiers(exe), kAgentVariable, kUnit, quoteForUnit(exe));
  }

  AutostartSystem sys_;
};

}  // namespace

std::unique_ptr<Autostart> systemdUnit(AutostartSystem sys) {
  return std::make_unique<SystemdUnit>(std::move(sys));
}

}  // namespace morvane
