#pragma once
// What a handler sees of one HTTP exchange: the parsed request with a body read on demand, and a
// response writer that either sends the whole answer at the end or, once flushed, streams it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "http/stream_socket.hpp"

namespace morvane::http {

extern const Error& kErrBodyTooLarge;  // "http: request body too large"

using Fields = std::vector<std::pair<std::string, std::string>>;

class Request {
 public:
  using BodyReader = std::function<Result<std::string>(std::optional<uint64_t> limit)>;

  Request(std::string method, std::string target, std::string host, Fields headers, BodyReader body);

  const std::string& method() const { return method_; }
  const std::string& target() const { return target_; }
  // The decoded path of the target, without the query.
  const std::string& path() const { return path_; }
  // The Host header, or the host of an absolute target.
  const std::string& host() const { return host_; }
  // The first header of that name (case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;

  // Caps the body; reading past the cap fails with kErrBodyTooLarge and the connection closes.
  void limitBody(uint64_t maxBytes) { bodyLimit_ = maxBytes; }
  // The whole body, read once and kept here: later calls return the same bytes or error.
  const Result<std::string>& body();

 private:
  std::string method_, target_, path_, host_;
  Fields headers_;
  BodyReader reader_;
  std::optional<uint64_t> bodyLimit_;
  std::optional<Result<std::string>> body_;
};

class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // Headers to send; changes after the header is written are ignored.
  virtual void setHeader(std::string name, std::string value) = 0;
  // The status; 200 when a handler writes without choosing one.
  virtual void writeHeader(int status) = 0;
  virtual void write(std::string_view data) = 0;
  // Sends what is written so far at once and streams from here on.
  virtual void flush() = 0;

  // For long-lived answers, once flushed: the connection, taken from the thread that serves it,
  // which goes on with other connections; the caller writes the rest of the answer. None when the
  // client is gone or nothing was flushed.
  virtual std::unique_ptr<StreamSocket> handOver() = 0;
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// Plain-text error answer: the message and a line feed, with nosniff.
void writeTextError(ResponseWriter& w, int status, std::string_view message);

}  // namespace morvane::http
