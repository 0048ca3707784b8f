// What the user reads for each kind of failure that can reach the State or an API answer.

#include "engine/user_text.hpp"

#include <gmock/gmock.h>

#include "base/socket.hpp"
#include "device/dtx/channel.hpp"
#include "device/dtx/connection.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/tls_socket.hpp"
#include "device/usb/usbmux.hpp"
#include "engine/locsim.hpp"

namespace morvane {
namespace {

using ::testing::StartsWith;

Error of(const Error& kind, std::string text) {
  return Error(std::move(text)).as(kind);
}

TEST(UserText, EveryKindOfFailureSaysWhatToDo) {
  const std::string lost = "Se perdió la conexión con el iPhone: Morvane vuelve a conectar solo";
  const std::string late = "El iPhone no respondió a tiempo";
  const std::string trust = "El iPhone no confía en este ordenador: desbloquéalo y pulsa «Confiar»";
  struct Case {
    const char* source;
    Error err;
    std::string shown;
  } cases[] = {
      {"no session", kErrNoDevice, "no hay dispositivo conectado"},
      {"no hub in the service map", kErrNoSimService, "el iPhone no ofrece el servicio de simulación"},
      {"multiplexer", of(device::kErrMuxUnavailable, "usbmux: cannot read the device list"),
       "No se puede consultar el servicio de dispositivos USB (usbmuxd)"},
      {"empty device list", of(kErrNoIphone, "ningun iPhone accesible (nativo: x)"), "No se encuentra ningún iPhone"},
      {"network only", of(kErrNetworkOnly, "sin tunel para u: nativo: x"), "El iPhone solo está accesible por la red"},
      {"iOS 17.0-17.3 on the cable", of(kErrCableTooOld, "sin tunel para u: nativo: x"),
       "Este iPhone necesita iOS 17.4 o posterior"},
      {"no tunnel yet", of(kErrNoTunnel, "sin tunel para u: nativo: x"), "Preparando la conexión con el iPhone"},
      {"tunnel refused: not trusted",
       Error::wrapping(of(device::kErrNotTrusted, "lockdown: invalid host id (InvalidHostID)"), "sin tunel").as(kErrNoTunnel),
       trust},
      {"no pair record", Error::wrapping(device::kErrNoPairRecord, "usbmux: no pair record for u"), trust},
      {"locked", of(device::kErrDeviceLocked, "lockdown: device locked with a passcode (PasswordProtected)"),
       "El iPhone está bloqueado: desbloquéalo"},
      {"TLS", of(device::kErrTls, "tls: handshake: sslv3 alert handshake failure"),
       "La conexión segura con el iPhone falló"},
      {"RSD handshake", of(kErrHandshake, "handshake RSD fallido en fd00::1: http2: GOAWAY (error code 1)"),
       "El iPhone no responde a través del túnel"},
      {"RSD handshake timed out",
       Error::wrapping(Error("sin respuesta en 6s"), "handshake RSD fallido en fd00::1: sin respuesta en 6s")
           .as(kErrHandshake),
       "El iPhone no responde a través del túnel"},
      {"device gone mid-connect", of(kErrDeviceLeft, "obteniendo dispositivo: usbmux: x"),
       "El iPhone se desconectó mientras Morvane se conectaba"},
      {"location service", of(kErrLocationOpen, "servicio de simulacion: dial tcp [fd00::1]:1234: connect: refused"),
       "No se pudo abrir el servicio de ubicación del iPhone"},
      {"DTX reply", of(dtx::kErrNoReply, "Timed out waiting for response for message:2 channel:1"), late},
      {"DTX error reply",
       of(dtx::kErrRefused, "failed invoking method 'simulateLocationWithLatitude:longitude:' with error: x"),
       "El iPhone rechazó la ubicación"},
      {"call limit", of(kErrCallTimeout, "timeout de 15s en llamada DTX"), late},
      {"device call limit", Error::wrapping(device::kErrDeviceTimeout, "lockdown: no answer within 15s"), late},
      {"socket deadline", kErrTimeout, late},
      {"stream ended", Error::wrapping(kErrEOF, "unexpected end of stream"), lost},
      {"DTX closed", dtx::kErrClosed, lost},
      {"tunnel gone", of(kErrSessionEnded, "tunel cerrado para u"), lost},
      // A session that ended because a call timed out says so.
      {"session ended by a timeout", of(dtx::kErrNoReply, "Timed out").as(kErrSessionEnded), late},
      {"anything else", Error("xpc: unknown type 0x99"), "No se pudo hablar con el iPhone: desconecta el cable"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(userText(c.err), StartsWith(c.shown)) << c.source;
    // Identity and detail survive for the callers and the log.
    const Error shown = forUser(c.err);
    EXPECT_EQ(shown.text(), userText(c.err)) << c.source;
    EXPECT_TRUE(isError(shown, c.err)) << c.source;
  }
}

}  // namespace
}  // namespace morvane
