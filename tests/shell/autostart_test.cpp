// Both start-at-login backends against fake launchctl and systemctl that record their arguments,
// with the home and configuration folders in a temporary folder.

#include "shell/autostart.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>

#include "base/fs.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

class AutostartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    makeDirs(tmp.path() + "/bin").value();
    for (const char* tool : {"launchctl", "systemctl"}) {
      // Records its arguments; fails with a message when told to through a file.
      const std::string script = "#!/bin/sh\necho \"" + std::string(tool) + " $*\" >> '" + tmp.path() +
                                 "/calls'\n"
                                 "if [ -f '" +
                                 tmp.path() + "/fail' ]; then cat '" + tmp.path() + "/fail' >&2; exit 5; fi\n";
      writeFileAtomic(tmp.path() + "/bin/" + tool, script, 0755).value();
    }
    ::setenv("PATH", (tmp.path() + "/bin:" + std::getenv("PATH")).c_str(), 1);
    ::unsetenv("XPC_SERVICE_NAME");
    ::unsetenv("MORVANE_SERVICE");
    sys.home = tmp.path() + "/home";
    sys.configHome = tmp.path() + "/config";
    sys.uid = 501;
    sys.executable = [this] { return Result<std::string>(exe); };
    sys.out = &out;
  }

  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    const std::string text = readFile(tmp.path() + "/calls").value_or("");
    for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
      lines.push_back(text.substr(at, nl - at));
    (void)removeFile(tmp.path() + "/calls");
    return lines;
  }

  TempDir tmp;
  AutostartSystem sys;
  std::ostringstream out;
  std::string exe = "/Applications/R&D <beta>/Morvane.app/Contents/MacOS/morvane";
};

using Lines = std::vector<std::string>;

TEST_F(AutostartTest, LaunchdAgentFileAndItsLoading) {
  auto agent = launchdAgent(sys);
  const std::string plist = sys.home + "/Library/LaunchAgents/com.tarvolk.morvane.plist";
  EXPECT_EQ(agent->filePath(), plist);
  EXPECT_FALSE(agent->enabled());

  ASSERT_TRUE(agent->on());
  EXPECT_EQ(
      *readFile(plist),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "    <key>Label</key><string>com.tarvolk.morvane</string>\n"
      "    <key>ProgramArguments</key>\n"
      "    <array>\n"
      "        <string>/Applications/R&amp;D &lt;beta&gt;/Morvane.app/Contents/MacOS/morvane</string>\n"
      "        <string>-no-open</string>\n"
      "    </array>\n"
      "    <key>RunAtLoad</key><true/>\n"
      "    <key>KeepAlive</key><true/>\n"
      "    <key>ThrottleInterval</key><integer>10</integer>\n"
      "    <key>StandardOutPath</key><string>" +
          sys.home +
          "/Library/Logs/Morvane/morvane.log</string>\n"
          "    <key>StandardErrorPath</key><string>" +
          sys.home +
          "/Library/Logs/Morvane/morvane.log</string>\n"
          "</dict>\n"
          "</plist>\n");
  EXPECT_TRUE(dirExists(sys.home + "/Library/Logs/Morvane"));
  EXPECT_TRUE(agent->enabled());
  const Lines load = {"launchctl bootout gui/501/com.tarvolk.morvane", "launchctl bootstrap gui/501 " + plist,
                      "launchctl enable gui/501/com.tarvolk.morvane"};
  EXPECT_EQ(calls(), load);

  // Again: the file is rewritten and the agent reloaded.
  ASSERT_TRUE(agent->on());
  EXPECT_EQ(calls(), load);
  EXPECT_EQ(out.str(),
            "inicio automático activado: Morvane arrancará con el Mac y se relanzará si se cierra\n"
            "inicio automático activado: Morvane arrancará con el Mac y se relanzará si se cierra\n");

  out.str("");
  ASSERT_TRUE(agent->off());
  EXPECT_EQ(calls(), Lines{"launchctl bootout gui/501/com.tarvolk.morvane"});
  EXPECT_FALSE(agent->enabled());
  ASSERT_TRUE(agent->off()) << "off when never on";
  EXPECT_EQ(out.str(), "inicio automático desactivado\ninicio automático desactivado\n");
}

TEST_F(AutostartTest, LaunchdRefusesFoldersThatICloudSyncs) {
  auto agent = launchdAgent(sys);
  for (const char* folder : {"Desktop", "Documents", "Library/Mobile Documents"}) {
    exe = sys.home + "/" + folder + "/Morvane.app/Contents/MacOS/morvane";
    auto st = agent->on();
    ASSERT_FALSE(st) << folder;
    EXPECT_EQ(st.error().text(),
              "mueve Morvane a Aplicaciones antes de activar el inicio automático: Escritorio y Documentos se "
              "sincronizan con iCloud y la app dejaría de arrancar");
  }
  EXPECT_FALSE(dirExists(sys.home + "/Library")) << "nothing written";
  EXPECT_TRUE(calls().empty());
  exe = sys.home + "/Desktop2/morvane";
  EXPECT_TRUE(agent->on());
}

TEST_F(AutostartTest, AFailedLoadCarriesTheToolsWordsAndKeepsTheFile) {
  writeFileAtomic(tmp.path() + "/fail", "Bootstrap failed: 5: Input/output error\n\n").value();
  for (auto& backend : {launchdAgent(sys), systemdUnit(sys)}) {
    auto st = backend->on();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text() == "launchctl: Bootstrap failed: 5: Input/output error" ||
                st.error().text() == "systemctl: Bootstrap failed: 5: Input/output error")
        << st.error().text();
    EXPECT_TRUE(backend->enabled()) << "the file stays, so the setting reads as on";
  }
  EXPECT_EQ(out.str(), "");

  // A tool that cannot even start says so.
  ::setenv("PATH", (tmp.path() + "/nowhere").c_str(), 1);
  auto st = systemdUnit(sys)->on();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(),
            "no se pudo usar systemctl (exec: \"systemctl\": no such file or directory); comprueba que está "
            "instalado y repite");
}

TEST_F(AutostartTest, FileStepsThatFailNameThePath) {
  // Things in the way that no permission would let through, so the cases hold for any user.
  const std::string blocker = tmp.path() + "/blocker";
  writeFileAtomic(blocker, "").value();
  AutostartSystem blocked = sys;
  blocked.home = blocker;
  blocked.configHome = blocker;
  for (auto& backend : {launchdAgent(blocked), systemdUnit(blocked)}) {
    auto st = backend->on();
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("no se pudo crear la carpeta " + blocker + "/")) << st.error().text();
    EXPECT_TRUE(st.error().text().ends_with("; comprueba que puedes escribir ahí")) << st.error().text();
  }

  for (auto& backend : {launchdAgent(sys), systemdUnit(sys)}) {
    // A folder where the file goes, with something in it: it can be neither replaced nor removed.
    makeDirs(backend->filePath() + "/dentro").value();
    auto on = backend->on();
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().text(), "no se pudo guardar " + backend->filePath() +
                                     "; comprueba que puedes escribir en su carpeta y que hay sitio en el disco");
    auto off = backend->off();
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text(),
              "no se pudo borrar " + backend->filePath() + "; comprueba los permisos de su carpeta o bórralo a mano");
  }
}

TEST_F(AutostartTest, SystemdUserUnit) {
  exe = "/opt/Mis programas/morvane";
  auto unit = systemdUnit(sys);
  const std::string path = sys.configHome + "/systemd/user/morvane.service";
  EXPECT_EQ(unit->filePath(), path);

  ASSERT_TRUE(unit->on());
  EXPECT_EQ(*readFile(path),
            "[Unit]\n"
            "Description=Morvane\n"
            "ConditionFileIsExecutable=/opt/Mis programas/morvane\n"
            "\n"
            "[Service]\n"
            "Environment=MORVANE_SERVICE=morvane.service\n"
            "ExecStart=\"/opt/Mis programas/morvane\" -no-open\n"
            "Restart=always\n"
            "RestartSec=10\n"
            "\n"
            "[Install]\n"
            "WantedBy=default.target\n");
  const Lines enable = {"systemctl --user daemon-reload", "systemctl --user enable --now morvane.service"};
  EXPECT_EQ(calls(), enable);
  ASSERT_TRUE(unit->on());
  EXPECT_EQ(calls(), enable);
  EXPECT_EQ(out.str(),
            "inicio automático activado: Morvane arrancará al iniciar sesión y se relanzará si se cierra\n"
            "inicio automático activado: Morvane arrancará al iniciar sesión y se relanzará si se cierra\n");

  out.str("");
  unit->forget();
  EXPECT_FALSE(unit->enabled());
  ASSERT_TRUE(unit->off());
  EXPECT_EQ(calls(), (Lines{"systemctl --user disable morvane.service", "systemctl --user disable morvane.service",
                            "systemctl --user stop morvane.service"}));
  EXPECT_EQ(out.str(), "inicio automático desactivado\n");

  // Characters systemd would read as specifiers, variables or quoting are escaped.
  exe = "/opt/100% \"real\" $HOME\\morvane";
  ASSERT_TRUE(unit->on());
  EXPECT_NE(readFile(path)->find("ExecStart=\"/opt/100%% \\\"real\\\" $$HOME\\\\morvane\" -no-open\n"),
            std::string::npos)
      << *readFile(path);
  EXPECT_NE(readFile(path)->find("ConditionFileIsExecutable=/opt/100%% \"real\" $HOME\\morvane\n"), std::string::npos)
      << *readFile(path);
}

TEST_F(AutostartTest, OnlyTheSystemsCopyIsTheAgent) {
  auto agent = launchdAgent(sys);
  auto unit = systemdUnit(sys);
  EXPECT_FALSE(agent->inAgent());
  EXPECT_FALSE(unit->inAgent());
  ::setenv("XPC_SERVICE_NAME", "com.tarvolk.morvane", 1);
  ::setenv("MORVANE_SERVICE", "morvane.service", 1);
  EXPECT_TRUE(agent->inAgent());
  EXPECT_TRUE(unit->inAgent());
  ::setenv("XPC_SERVICE_NAME", "com.apple.Terminal", 1);
  ::setenv("MORVANE_SERVICE", "otro.service", 1);
  EXPECT_FALSE(agent->inAgent());
  EXPECT_FALSE(unit->inAgent());
}

}  // namespace
}  // namespace morvane
