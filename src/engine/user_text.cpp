#include "engine/user_text.hpp"

#include <vector>

#include "base/socket.hpp"
#include "device/dtx/channel.hpp"
#include "device/dtx/connection.hpp"
#include "device/usb/guarded.hpp"
#include "device/usb/lockdown_client.hpp"
#include "device/usb/tls_socket.hpp"
#include "device/usb/usbmux.hpp"
#include "engine/locsim.hpp"

namespace morvane {

const Error& kErrNoIphone = Error::lasting("ningun iPhone accesible");
const Error& kErrNetworkOnly = Error::lasting("iPhone solo por red");
const Error& kErrCableTooOld = Error::lasting("iOS sin tunel por cable");
const Error& kErrNoTunnel = Error::lasting("sin tunel");
const Error& kErrHandshake = Error::lasting("handshake RSD fallido");
const Error& kErrDeviceLeft = Error::lasting("dispositivo desaparecido");
const Error& kErrLocationOpen = Error::lasting("servicio de simulacion");
const Error& kErrSessionEnded = Error::lasting("sesion terminada");
const Error& kErrCallTimeout = Error::lasting("llamada sin respuesta");

namespace {

constexpr const char* kTrustText =
    "El iPhone no confía en este ordenador: desbloquéalo y pulsa «Confiar» cuando lo pida; si no lo pide, "
    "desconecta el cable y vuelve a conectarlo.";
constexpr const char* kTimeoutText =
    "El iPhone no respondió a tiempo: comprueba que está desbloqueado y bien conectado; Morvane lo vuelve a "
    "intentar solo.";
constexpr const char* kLostText =
    "Se perdió la conexión con el iPhone: Morvane vuelve a conectar solo; si no lo consigue, desconecta el cable y "
    "vuelve a conectarlo.";
constexpr const char* kFallbackText =
    "No se pudo hablar con el iPhone: desconecta el cable y vuelve a conectarlo; si sigue igual, reinicia el "
    "iPhone. El detalle queda en el registro de Morvane.";

struct Row {
  const Error* kind;
  const char* text;  // none: the kind's own text is already the user's
};

// First match wins: what the user can act on comes before what merely happened.
const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {&kErrNoDevice, nullptr},
      {&kErrNoSimService, nullptr},
      {&device::kErrMuxUnavailable,
       "No se puede consultar el servicio de dispositivos USB (usbmuxd): comprueba que está instalado y en marcha "
       "y vuelve a conectar el iPhone."},
      {&kErrNetworkOnly, "El iPhone solo está accesible por la red: conéctalo a este ordenador con el cable."},
      {&kErrCableTooOld,
       "Este iPhone necesita iOS 17.4 o posterior para conectarse por cable a este ordenador: actualízalo en "
       "Ajustes › General › Actualización de software."},
      {&device::kErrNotTrusted, kTrustText},
      {&device::kErrNoPairRecord, kTrustText},
      {&device::kErrDeviceLocked, "El iPhone está bloqueado: desbloquéalo y espera unos segundos."},
      {&kErrNoIphone, "No se encuentra ningún iPhone: conéctalo con el cable y desbloquéalo."},
      {&device::kErrTls,
       "La conexión segura con el iPhone falló: desconecta el cable, vuelve a conectarlo y pulsa «Confiar» si el "
       "iPhone lo pide."},
      {&kErrNoTunnel,
       "Preparando la conexión con el iPhone: mantenlo desbloqueado y conectado; si no avanza en un minuto, "
       "desconecta el cable y vuelve a conectarlo."},
      {&kErrCallTimeout, kTimeoutText},
      {&dtx::kErrNoReply, kTimeoutText},
      {&device::kErrDeviceTimeout, kTimeoutText},
      {&kErrTimeout, kTimeoutText},
      {&dtx::kErrRefused,
       "El iPhone rechazó la ubicación: desbloquéalo, comprueba que el Modo Desarrollador sigue activado y vuelve "
       "a intentarlo."},
      {&kErrDeviceLeft, "El iPhone se desconectó mientras Morvane se conectaba: vuelve a conectarlo."},
      {&kErrSessionEnded, kLostText},
      {&kErrEOF, kLostText},
      {&dtx::kErrClosed, kLostText},
      {&kErrHandshake,
       "El iPhone no responde a través del túnel: desbloquéalo y espera unos segundos; si sigue igual, desconecta "
       "el cable y vuelve a conectarlo."},
      {&kErrLocationOpen,
       "No se pudo abrir el servicio de ubicación del iPhone: desbloquéalo y vuelve a intentarlo; si sigue igual, "
       "reinicia el iPhone."},
  };
  return table;
}

}  // namespace

std::string userText(const Error& err) {
  for (const auto& [kind, text] : rows()) {
    if (isError(err, *kind)) return text ? text : kind->text();
  }
  return kFallbackText;
}

Error forUser(const Error& err) {
  return Error::wrapping(err, userText(err));
}

}  // namespace morvane
