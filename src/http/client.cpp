#include "http/client.hpp"

#include <fmt/format.h>
#include <boost/beast/http.hpp>

#include "base/socket.hpp"

namespace morvane::http {
namespace bhttp = boost::beast::http;

namespace {
constexpr uint64_t kMaxAnswerBytes = 16 << 20;
}

Result<ClientResponse> request(std::string_view method, std::string_view hostPort, std::string_view path,
                               std::string_view body, std::chrono::milliseconds limit) {
  const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
  const std::string url = fmt::format("http://{}{}", hostPort, path);
  auto wrap = [&](const Error& e) { return Error::wrapping(e, fmt::format("{} \"{}\": {}", method, url, e.text())); };

  auto sock = connectTcp(hostPort, deadline);
  if (!sock) return fail(wrap(sock.error()));
  std::string req =
      fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: morvane\r\nConnection: close\r\n", method, path, hostPort);
  if (!body.empty()) req += "Content-Type: application/json\r\n";
  if (!body.empty() || method == "POST") req += fmt::format("Content-Length: {}\r\n", body.size());
  req += "\r\n";
  req += body;
  if (auto st = writeAll(sock->get(), req, deadline); !st) return fail(wrap(st.error()));

  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(kMaxAnswerBytes);
  if (method == "HEAD") parser.skip(true);
  std::string buf;
  while (!parser.is_done()) {
    boost::beast::error_code ec;
    // The parser takes the header and the body in separate steps: feed it until it wants more.
    if (!buf.empty()) {
      const size_t used = parser.put(boost::asio::buffer(buf.data(), buf.size()), ec);
      buf.erase(0, used);
      if (ec && ec != bhttp::error::need_more) return fail(wrap(Error(ec.message())));
      if (used > 0 && !ec) continue;
    }
    char chunk[16384];
    auto n = readSome(sock->get(), chunk, sizeof chunk, deadline);
    if (!n) {
      if (!isError(n.error(), kErrEOF)) return fail(wrap(n.error()));
      parser.put_eof(ec);
      if (ec) return fail(wrap(Error("unexpected EOF")));
      break;
    }
    buf.append(chunk, *n);
  }
  ClientResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  out.contentType = std::string(parser.get()[bhttp::field::content_type]);
  out.body = std::move(parser.get().body());
  return out;
}

}  // namespace morvane::http
