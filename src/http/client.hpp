#pragma once
// A small HTTP/1.1 client for the loopback API: one request per connection, one deadline for the
// whole exchange (connect, send, read the answer).

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvane::http {

struct ClientResponse {
  int status = 0;
  std::string contentType;
  std::string body;
};

// hostPort as "127.0.0.1:8765"; body sent as JSON when not empty.
Result<ClientResponse> request(std::string_view method, std::string_view hostPort, std::string_view path,
                               std::string_view body, std::chrono::milliseconds limit);

}  // namespace morvane::http
