#include "device/usb/tunnel/cdtunnel.hpp"

#include <limits>
#include <optional>

namespace morvane::device {

Result<std::string> encodeCdTunnel(const JsonValue& body) {
  std::string text = body.dump();
  if (text.size() > std::numeric_limits<uint16_t>::max()) return fail("cdtunnel: message of " + std::to_string(text.size()) + " bytes is too long");
  std::string out(kCdTunnelMagic);
  out.push_back(static_cast<char>(text.size() >> 8));
  out.push_back(static_cast<char>(text.size() & 0xff));
  return out + text;
}

Result<size_t> cdTunnelBodyLength(std::string_view header) {
  if (header.size() != kCdTunnelHeaderSize || header.substr(0, kCdTunnelMagic.size()) != kCdTunnelMagic)
    return fail("cdtunnel: bad magic");
  auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(header[i])); };
  return byte(8) << 8 | byte(9);
}

Result<JsonValue> readCdTunnel(const std::function<Status(char*, size_t)>& readExact) {
  std::string header(kCdTunnelHeaderSize, '\0');
  if (auto read = readExact(header.data(), header.size()); !read) return fail(Error::wrapping(read.error(), "cdtunnel: header: " + read.error().text()));
  auto length = cdTunnelBodyLength(header);
  if (!length) return fail(length.error());
  std::string body(*length, '\0');
  if (auto read = readExact(body.data(), body.size()); !read) return fail(Error::wrapping(read.error(), "cdtunnel: body: " + read.error().text()));
  JsonValue parsed = JsonValue::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail("cdtunnel: body is not a JSON object");
  return parsed;
}

JsonValue handshakeRequest(uint32_t mtu) {
  return JsonValue{{"type", kHandshakeRequestType}, {"mtu", mtu}};
}

Result<TunnelParams> parseHandshakeResponse(const JsonValue& body) {
  auto text = [&](const JsonValue& obj, std::string_view key) -> std::string {
    const JsonValue* v = obj.is_object() ? jsonMember(obj, key) : nullptr;
    return v && v->is_string() ? v->get<std::string>() : std::string();
  };
  auto number = [&](const JsonValue& obj, std::string_view key, uint64_t max) -> std::optional<uint64_t> {
    const JsonValue* v = obj.is_object() ? jsonMember(obj, key) : nullptr;
    if (!v || !v->is_number_unsigned() || v->get<uint64_t>() > max) return std::nullopt;
    return v->get<uint64_t>();
  };
  TunnelParams out;
  out.serverAddress = text(body, "serverAddress");
  if (out.serverAddress.empty()) return fail("cdtunnel: the answer has no serverAddress");
  auto port = number(body, "serverRSDPort", std::numeric_limits<uint16_t>::max());
  if (!port || *port == 0) return fail("cdtunnel: the answer has no valid serverRSDPort");
  out.rsdPort = static_cast<uint16_t>(*port);
  const JsonValue* client = jsonMember(body, "clientParameters");
  if (client) {
    out.clientAddress = text(*client, "address");
    out.netmask = text(*client, "netmask");
    out.mtu = static_cast<uint32_t>(number(*client, "mtu", std::numeric_limits<uint32_t>::max()).value_or(0));
  }
  return out;
}

Result<TunnelParams> cdTunnelHandshake(const std::function<Status(std::string_view)>& writeAll,
                                       const std::function<Status(char*, size_t)>& readExact) {
  auto request = encodeCdTunnel(handshakeRequest());
  if (!request) return fail(request.error());
  if (auto sent = writeAll(*request); !sent) return fail(Error::wrapping(sent.error(), "cdtunnel: request: " + sent.error().text()));
  auto answer = readCdTunnel(readExact);
  if (!answer) return fail(answer.error());
  return parseHandshakeResponse(*answer);
}

}  // namespace morvane::device
