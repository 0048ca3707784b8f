// The report's layout, whole: what support reads first and what a script may look for.

#include "diag/report.hpp"

#include <gtest/gtest.h>

namespace morvane::diag {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReportUdid = "00008110-000A1B2C3D4E5F60";

ReportInput sample() {
  ReportInput in;
  in.generated = std::chrono::system_clock::from_time_t(1797500000);  // 2026-12-17T09:33:20Z
  in.program = {"1.4.0", "Release, GCC 12.2.0", "Debian GNU/Linux 12 (bookworm)", "Linux 6.1.0", "x86_64"};
  in.survey.mux = {true, "", "/var/run/usbmuxd (la del sistema)"};
  in.survey.devices = {
      {kReportUdid, "cable", "iPhone de Ana", "iPhone15,2", "17.4.1", "sí", "sí", "activado"},
      {"00008030-001C195A3C21802E", "wifi", "", "", "", "no: usbmux: no pair record",
       "sin comprobar: sin registro de emparejamiento", "sin comprobar"},
  };
  in.survey.complete = true;
  return in;
}

TEST(Report, RunningProgramLayout) {
  ReportInput in = sample();
  ConnectAttempt a{std::chrono::system_clock::from_time_t(1797499990) + 250ms, 812ms, false, "sin tunel", {}};
  a.steps = {{"multiplexor USB", StepOutcome::ok, 2ms, std::string("1 dispositivo; se usa ") + kReportUdid + " (USB)"},
             {"túnel", StepOutcome::failed, 800ms, "sin túnel"},
             {"hub de instrumentos", StepOutcome::skipped, 0ms, "no se llegó a este paso"}};
  in.running = ReportInput::Running{{a}, "{\"connected\":false}", {std::string("time=t level=DEBUG udid=") + kReportUdid}};
  EXPECT_EQ(buildReport(in),
            "Informe de diagnóstico de Morvane\n"
            "Generado: 2026-12-17T09:33:20Z\n"
            "\n== Programa ==\n"
            "Versión: 1.4.0\n"
            "Compilación: Release, GCC 12.2.0\n"
            "Sistema: Debian GNU/Linux 12 (bookworm) (Linux 6.1.0)\n"
            "Arquitectura: x86_64\n"
            "\n== Multiplexor USB ==\n"
            "Accesible: sí\n"
            "Dirección: /var/run/usbmuxd (la del sistema)\n"
            "Versión: cliente libusbmuxd " MORVANE_USBMUXD_VERSION
            " (al compilar); el servicio no la informa\n"
            "\n== Dispositivos ==\n"
            "- 0000…5F60: iPhone de Ana, iPhone15,2, iOS 17.4.1\n"
            "  Conexión: cable\n"
            "  Emparejado: sí\n"
            "  Confía en este ordenador: sí\n"
            "  Modo Desarrollador: activado\n"
            "- 0000…802E: sin respuesta, sin respuesta, iOS sin respuesta\n"
            "  Conexión: wifi\n"
            "  Emparejado: no: usbmux: no pair record\n"
            "  Confía en este ordenador: sin comprobar: sin registro de emparejamiento\n"
            "  Modo Desarrollador: sin comprobar\n"
            "\n== Últimos intentos de conexión ==\n"
            "2026-12-17T09:33:10.250Z, 812 ms: fallo: sin tunel\n"
            "  multiplexor USB: ok, 2 ms, 1 dispositivo; se usa 0000…5F60 (USB)\n"
            "  túnel: fallo, 800 ms, sin túnel\n"
            "  hub de instrumentos: omitido, 0 ms, no se llegó a este paso\n"
            "\n== Estado ==\n"
            "{\"connected\":false}\n"
            "\n== Registro (últimas 1 líneas) ==\n"
            "time=t level=DEBUG udid=0000…5F60\n");
}

// Without the program: a line that says so and no section it alone could fill; a survey cut
// short names what it was waiting for.
TEST(Report, WithoutTheProgramAndWithASurveyCutShort) {
  ReportInput in = sample();
  in.survey.devices.resize(1);
  in.survey.devices[0].developerMode.clear();
  in.survey.complete = false;
  in.survey.pending = "Modo Desarrollador de 0000…5F60";
  in.surveyLimit = 10s;
  const std::string report = buildReport(in);
  EXPECT_NE(report.find("\nMorvane no está abierto: este informe no tiene intentos de conexión, estado ni registro.\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  Modo Desarrollador: sin respuesta\n"
                        "Sin respuesta en 10s: Modo Desarrollador de 0000…5F60; lo demás no se leyó.\n"),
            std::string::npos)
      << report;
  for (const char* absent : {"== Últimos intentos", "== Estado", "== Registro"})
    EXPECT_EQ(report.find(absent), std::string::npos) << absent;
}

TEST(Report, AnUnreachableMultiplexerSaysWhy) {
  ReportInput in = sample();
  in.survey.mux = {false, "usbmux: cannot read the device list", "UNIX:/tmp/nada (USBMUXD_SOCKET_ADDRESS)"};
  in.survey.devices.clear();
  const std::string report = buildReport(in);
  EXPECT_NE(report.find("Accesible: no: usbmux: cannot read the device list\n"
                        "Dirección: UNIX:/tmp/nada (USBMUXD_SOCKET_ADDRESS)\n"),
            std::string::npos)
      << report;
  EXPECT_EQ(report.find("Ninguno en la lista"), std::string::npos);
}

}  // namespace
}  // namespace morvane::diag
