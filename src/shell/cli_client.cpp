#include "shell/cli_client.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "engine/state_decode.hpp"
#include "http/client.hpp"
#include "shell/port.hpp"

namespace morvane {

int64_t clientPort() {
  const char* env = std::getenv("MORVANE_PORT");
  if (env == nullptr) return kDefaultPort;
  std::string_view text = env;
  if (text.starts_with('+')) text.remove_prefix(1);
  int64_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port < kPortRange.min || port > kPortRange.max)
    return kDefaultPort;
  return port;
}

CliClient::CliClient(int64_t port, std::ostream& out, std::ostream& err)
    : hostPort_(fmt::format("127.0.0.1:{}", port)), out_(out), err_(err) {}

int CliClient::call(std::string_view method, std::string_view path, std::optional<std::string> body) {
  auto answer = http::request(method, hostPort_, fmt::format("/api/{}", path), body.value_or(""), kCliRequestLimit);
  if (!answer) {
    err_ << "morvane: la app no está abierta (ábrela y repite)\n";
    return 3;
  }
  return printAnswer(path, answer->status, answer->body);
}

int CliClient::printAnswer(std::string_view path, int status, const std::string& body) {
  if (status >= 300) {
    std::string text;
    auto v = readFirstJson(body);
    if (v && v->is_object() && readMember(*v, "error", text) && !text.empty()) {
      err_ << "morvane: " << text << "\n";
    } else {
      err_ << fmt::format("morvane: respuesta {}\n", status);
    }
    return 1;
  }
  if (body.find("\"connected\"") != std::string::npos) {
    if (auto state = decodeState(body)) {
      printState(out_, *state);
      return 0;
    }
  }
  if (path.ends_with("autostart")) {
    bool enabled = false, closing = false;
    auto v = readFirstJson(body);
    if (v && v->is_object() && readMember(*v, "enabled", enabled) && readMember(*v, "closing", closing)) {
      out_ << (closing   ? "inicio automático desactivado; Morvane se cierra\n"
               : enabled ? "inicio automático activado; Morvane pasa a segundo plano\n"
                         : "inicio automático desactivado\n");
      return 0;
    }
  }
  out_ << trimSpace(body) << "\n";
  return 0;
}

void printState(std::ostream& out, const State& s) {
  if (s.connected && s.device) {
    out << fmt::format("iPhone:    {} ({})\n", trimSpace(s.device->name), s.device->link == "wifi" ? "Wi-Fi" : "cable");
  } else {
    out << "iPhone:    sin conectar\n";
    if (!s.error.empty()) out << "motivo:    " << s.error << "\n";
  }
  if (s.routing) {
    out << fmt::format("ubicación: {}, {:.0f}%\n", s.paused ? "ruta en pausa" : "en ruta", 100 * s.routeProgress);
  } else if (s.walking && s.location) {
    out << fmt::format("ubicación: caminando, rumbo {:.0f}°, en {:.6f}, {:.6f}\n", s.heading.value_or(0),
                       (*s.location)[0], (*s.location)[1]);
  } else if (s.location) {
    out << fmt::format("ubicación: {:.6f}, {:.6f}\n", (*s.location)[0], (*s.location)[1]);
  } else {
    out << "ubicación: GPS real\n";
  }
}

}  // namespace morvane
