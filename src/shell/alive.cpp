#include "shell/alive.hpp"

#include "engine/state_decode.hpp"
#include "http/client.hpp"

namespace morvane {

bool morvaneAlive(const std::string& addr, std::chrono::milliseconds limit) {
  auto r = http::request("GET", addr, "/api/status", "", limit);
  return r && r->status == 200 && decodeState(r->body).has_value();
}

}  // namespace morvane
