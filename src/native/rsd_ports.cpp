#include "native/rsd_ports.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>

#include "base/process.hpp"
#include "base/text.hpp"

namespace morvane::native {
namespace {

// A signed decimal integer, whole text, as ports are written; no range check.
std::optional<int> parseInt(std::string_view s) {
  if (s.size() > 1 && s[0] == '+' && s[1] != '-') s.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The process a process line names: the text before its last ".", which the process number
// follows; a leading "." belongs to the name.
std::string_view processName(std::string_view field) {
  size_t dot = field.rfind('.');
  return dot != std::string_view::npos && dot != 0 ? field.substr(0, dot) : field;
}

}  // namespace

std::optional<IPAddress> parseIPAddress(std::string_view text) {
  // inet_pton reads up to the first NUL; the whole text must be the address.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string s(text);
  IPAddress out{};
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out[10] = out[11] = 0xff;
    std::copy_n(reinterpret_cast<const std::uint8_t*>(&v4), 4, out.begin() + 12);
    return out;
  }
  if (inet_pton(AF_INET6, s.c_str(), out.data()) == 1) return out;
  return std::nullopt;
}

std::optional<SplitEndpoint> splitEndpoint(std::string_view text) {
  // One colon joins an IPv4 address to its port; otherwise the port follows the last dot.
  const char sep = std::ranges::count(text, ':') == 1 ? ':' : '.';
  size_t at = text.rfind(sep);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, at);
  host = host.substr(0, host.find('%'));
  auto port = parseInt(text.substr(at + 1));
  if (!port) return std::nullopt;
  auto address = parseIPAddress(host);
  if (!address) return std::nullopt;
  return SplitEndpoint{*address, *port};
}

std::vector<int> parseNettop(std::string_view output, const IPAddress& device) {
  std::vector<int> ports;
  bool insideRemoted = false;
  for (std::string_view line : split(output, '\n')) {
    const std::vector<std::string_view> fields = split(line, ',');
    std::string_view first = fields[0];
    if (!first.starts_with("tcp")) {
      insideRemoted = processName(first) == "remoted";
      continue;
    }
    if (!insideRemoted || fields.size() < 3 || fields[2] != "Established") continue;
    size_t arrow = first.find("<->");
    if (arrow == std::string_view::npos) continue;
    auto remote = splitEndpoint(trimSpace(first.substr(arrow + 3)));
    if (remote && remote->address == device) ports.push_back(remote->port);
  }
  std::ranges::sort(ports);
  return ports;
}

Result<std::vector<int>> findRSDPorts(std::string_view address, const NettopOptions& options) {
  auto device = parseIPAddress(address);
  if (!device) return fail("IP de tunel invalida: " + std::string(address));
  auto run = runProcess({options.tool, "-n", "-x", "-L", "1", "-m", "tcp", "-J", "interface,state"}, options.limit);
  if (!run) return fail(Error::wrapping(run.error(), "nettop: " + run.error().text()));
  return parseNettop(run->out, *device);
}

}  // namespace morvane::native
