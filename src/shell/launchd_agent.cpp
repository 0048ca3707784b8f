// Start at login on macOS: a per-user launchd agent in ~/Library/LaunchAgents, loaded into the
// user's GUI domain, that keeps the program running with -no-open and sends both of its output
// streams to ~/Library/Logs/Morvane/morvane.log.

#include <fmt/format.h>

#include <cstdlib>
#include <ostream>

#include "base/fs.hpp"
#include "shell/agent_label.hpp"
#include "shell/autostart.hpp"
#include "shell/service_tool.hpp"

namespace morvane {
namespace {

std::string escapeXML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

class LaunchdAgent final : public Autostart {
 public:
  explicit LaunchdAgent(AutostartSystem sys) : sys_(std::move(sys)) {}

  std::string filePath() const override {
    return joinPath(sys_.home, fmt::format("Library/LaunchAgents/{}.plist", kAgentLabel));
  }
  std::string logPath() const { return joinPath(sys_.home, "Library/Logs/Morvane/morvane.log"); }

  bool inAgent() const override {
    const char* service = std::getenv("XPC_SERVICE_NAME");
    return service != nullptr && service == kAgentLabel;
  }

  Status on() override {
    auto exe = sys_.executable();
    if (!exe) return fail(exe.error());
    // Folders that iCloud keeps in sync can be emptied under the agent's feet.
    for (const char* folder : {"Desktop", "Documents", "Library/Mobile Documents"}) {
      if (exe->starts_with(joinPath(sys_.home, folder) + "/"))
        return fail(
            "mueve Morvane a Aplicaciones antes de activar el inicio automático: Escritorio y Documentos se "
            "sincronizan con iCloud y la app dejaría de arrancar");
    }
    for (const std::string& dir : {parentDir(logPath()), parentDir(filePath())}) {
      if (auto made = makeAutostartDir(dir); !made) return made;
    }
    if (auto written = writeAutostartFile(filePath(), agentFile(*exe)); !written) return written;

    // Not loaded yet is no error; a loaded one is replaced by the new file. A failed load leaves
    // the file in place, so the setting reads as on.
    runServiceToolQuietly({"launchctl", "bootout", target()});
    if (auto loaded = runServiceTool({"launchctl", "bootstrap", domain(), filePath()}); !loaded) return loaded;
    runServiceToolQuietly({"launchctl", "enable", target()});
    *sys_.out << "inicio automático activado: Morvane arrancará con el Mac y se relanzará si se cierra\n";
    return {};
  }

  Status off() override {
    // Unloading ends the agent's own copy with SIGTERM, which starts its orderly stop.
    runServiceToolQuietly({"launchctl", "bootout", target()});
    if (auto removed = removeAutostartFile(filePath()); !removed) return removed;
    *sys_.out << "inicio automático desactivado\n";
    return {};
  }

  void forget() override { (void)removeFile(filePath()); }

 private:
  std::string agentFile(const std::string& exe) const {
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "    <key>Label</key><string>{0}</string>\n"
        "    <key>ProgramArguments</key>\n"
        "    <array>\n"
        "        <string>{1}</string>\n"
        "        <string>-no-open</string>\n"
        "    </array>\n"
        "    <key>RunAtLoad</key><true/>\n"
        "    <key>KeepAlive</key><true/>\n"
        "    <key>ThrottleInterval</key><integer>10</integer>\n"
        "    <key>StandardOutPath</key><string>{2}</string>\n"
        "    <key>StandardErrorPath</key><string>{2}</string>\n"
        "</dict>\n"
        "</plist>\n",
        escapeXML(kAgentLabel), escapeXML(exe), escapeXML(logPath()));
  }

  std::string domain() const { return fmt::format("gui/{}", sys_.uid); }
  std::string target() const { return fmt::format("{}/{}", domain(), kAgentLabel); }

  AutostartSystem sys_;
};

}  // namespace

std::unique_ptr<Autostart> launchdAgent(AutostartSystem sys) {
  return std::make_unique<LaunchdAgent>(std::move(sys));
}

}  // namespace morvane
