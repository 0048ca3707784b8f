#include "http/request.hpp"

#include "base/text.hpp"

namespace morvane::http {

const Error& kErrBodyTooLarge = Error::lasting("http: request body too large");

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips scheme and authority of an absolute target and the query, and decodes %XX escapes
// (a malformed escape is kept as written).
std::string pathOf(std::string_view target, std::string* absHost) {
  if (const size_t scheme = target.find("://"); scheme != std::string_view::npos && target.front() != '/') {
    const std::string_view rest = target.substr(scheme + 3);
    const size_t slash = rest.find('/');
    *absHost = std::string(rest.substr(0, slash));
    target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  target = target.substr(0, target.find('?'));
  std::string out;
  for (size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hexValue(target[i + 1]) >= 0 && hexValue(target[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(target[i + 1]) * 16 + hexValue(target[i + 2]));
      i += 2;
    } else {
      out += target[i];
    }
  }
  return out;
}

}  // namespace

Request::Request(std::string method, std::string target, std::string host, Fields headers, BodyReader body)
    : method_(std::move(method)),
      target_(std::move(target)),
      host_(std::move(host)),
      headers_(std::move(headers)),
      reader_(std::move(body)) {
  std::string absHost;
  path_ = pathOf(target_, &absHost);
  if (!absHost.empty()) host_ = absHost;
}

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers_) {
    if (equalFold(k, name)) return v;
  }
  return std::nullopt;
}

const Result<std::string>& Request::body() {
  if (!body_) body_.emplace(reader_ ? reader_(bodyLimit_) : Result<std::string>(std::string()));
  return *body_;
}

void writeTextError(ResponseWriter& w, int status, std::string_view message) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.writeHeader(status);
  w.write(message);
  w.write("\n");
}

}  // namespace morvane::http
