#include "http/guard.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace morvane::http {
namespace {

// Splits "host:port" or "[host]:port" at the last colon; none when the value is not of that
// form: a colon inside an unbracketed host, a bracket out of place, or anything between "]" and
// the last colon.
std::optional<std::string_view> splitHost(std::string_view v) {
  const size_t colon = v.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host;
  size_t hostStart = 0;  // no '[' from here on
  size_t portStart = 0;  // no ']' from here on
  if (v.front() == '[') {
    const size_t close = v.find(']');
    if (close == std::string_view::npos || close + 1 != colon) return std::nullopt;
    host = v.substr(1, close - 1);
    hostStart = 1;
    portStart = colon;
  } else {
    host = v.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (v.find('[', hostStart) != std::string_view::npos || v.find(']', portStart) != std::string_view::npos) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

bool hostAllowed(std::string_view host, const std::set<std::string, std::less<>>& allowed) {
  if (host.empty()) return false;
  std::string_view name = host;
  if (host.front() == '[') {
    if (auto h = splitHost(host)) {
      name = *h;
    } else {
      const size_t first = host.find_first_not_of("[]");
      const size_t last = host.find_last_not_of("[]");
      name = first == std::string_view::npos ? std::string_view() : host.substr(first, last - first + 1);
    }
  } else if (std::count(host.begin(), host.end(), ':') == 1) {
    name = splitHost(host).value_or(host);
  }
  return allowed.contains(name);
}

Handler guard(int port, Handler next) {
  const std::set<std::string, std::less<>> hosts = {"127.0.0.1", "localhost", "::1", "[::1]"};
  const std::set<std::string, std::less<>> origins = {
      fmt::format("http://127.0.0.1:{}", port),
      fmt::format("http://localhost:{}", port),
      fmt::format("http://[::1]:{}", port),
  };
  return [hosts, origins, next = std::move(next)](ResponseWriter& w, Request& r) {
    if (!hostAllowed(r.host(), hosts)) return writeTextError(w, 403, "host no permitido");
    if (auto origin = r.header("Origin"); origin && !origin->empty() && !origins.contains(*origin)) {
      return writeTextError(w, 403, "origen no permitido");
    }
    r.limitBody(kMaxBodyBytes);
    next(w, r);
  };
}

}  // namespace morvane::http
