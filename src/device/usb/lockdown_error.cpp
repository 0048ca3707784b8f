#include "device/usb/lockdown_error.hpp"

#include <libimobiledevice/lockdown.h>
#include <libimobiledevice/property_list_service.h>

#include <map>

namespace morvane::device {

static std::string named(const std::map<int, const char*>& names, int code) {
  auto it = names.find(code);
  std::string name = it != names.end() ? it->second : "error";
  return name + " (" + std::to_string(code) + ")";
}

std::string lockdownErrorText(int code) {
  static const std::map<int, const char*> names = {
      {LOCKDOWN_E_INVALID_ARG, "invalid argument"},
      {LOCKDOWN_E_INVALID_CONF, "invalid configuration"},
      {LOCKDOWN_E_PLIST_ERROR, "malformed answer"},
      {LOCKDOWN_E_PAIRING_FAILED, "pairing failed"},
      {LOCKDOWN_E_SSL_ERROR, "tls failure"},
      {LOCKDOWN_E_RECEIVE_TIMEOUT, "receive timeout"},
      {LOCKDOWN_E_MUX_ERROR, "cannot connect through the multiplexer"},
      {LOCKDOWN_E_NO_RUNNING_SESSION, "no session"},
      {LOCKDOWN_E_INVALID_RESPONSE, "invalid response"},
      {LOCKDOWN_E_MISSING_KEY, "missing key"},
      {LOCKDOWN_E_MISSING_VALUE, "missing value"},
      {LOCKDOWN_E_GET_PROHIBITED, "get prohibited"},
      {LOCKDOWN_E_SET_PROHIBITED, "set prohibited"},
      {LOCKDOWN_E_PASSWORD_PROTECTED, "device locked with a passcode"},
      {LOCKDOWN_E_USER_DENIED_PAIRING, "user denied pairing"},
      {LOCKDOWN_E_PAIRING_DIALOG_RESPONSE_PENDING, "trust dialog pending"},
      {LOCKDOWN_E_MISSING_HOST_ID, "missing host id"},
      {LOCKDOWN_E_INVALID_HOST_ID, "invalid host id"},
      {LOCKDOWN_E_SESSION_INACTIVE, "session inactive"},
      {LOCKDOWN_E_INVALID_SERVICE, "invalid service"},
      {LOCKDOWN_E_SERVICE_PROHIBITED, "service prohibited"},
      {LOCKDOWN_E_MISSING_PAIR_RECORD, "missing pair record"},
      {LOCKDOWN_E_INVALID_PAIR_RECORD, "invalid pair record"},
      {LOCKDOWN_E_UNKNOWN_ERROR, "unknown error"},
  };
  return named(names, code);
}

std::string ideviceErrorText(int code) {
  static const std::map<int, const char*> names = {
      {IDEVICE_E_INVALID_ARG, "invalid argument"}, {IDEVICE_E_UNKNOWN_ERROR, "unknown error"},
      {IDEVICE_E_NO_DEVICE, "no such device"},      {IDEVICE_E_NOT_ENOUGH_DATA, "not enough data"},
      {IDEVICE_E_SSL_ERROR, "tls failure"},         {IDEVICE_E_TIMEOUT, "timeout"},
  };
  return named(names, code);
}

std::string serviceErrorText(int code) {
  static const std::map<int, const char*> names = {
      {PROPERTY_LIST_SERVICE_E_INVALID_ARG, "invalid argument"},
      {PROPERTY_LIST_SERVICE_E_PLIST_ERROR, "malformed message"},
      {PROPERTY_LIST_SERVICE_E_MUX_ERROR, "connection failed"},
      {PROPERTY_LIST_SERVICE_E_SSL_ERROR, "tls failure"},
      {PROPERTY_LIST_SERVICE_E_RECEIVE_TIMEOUT, "receive timeout"},
      {PROPERTY_LIST_SERVICE_E_NOT_ENOUGH_DATA, "not enough data"},
      {PROPERTY_LIST_SERVICE_E_UNKNOWN_ERROR, "unknown error"},
  };
  return named(names, code);
}

}  // namespace morvane::device
