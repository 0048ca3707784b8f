#include "device/net/proxy_clients.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace morvane::net {
namespace {

std::mutex mu;
std::set<std::pair<uint16_t, uint16_t>>& marks() {
  static auto* m = new std::set<std::pair<uint16_t, uint16_t>>();
  return *m;
}

}  // namespace

void markOwnProxyClient(uint16_t proxyPort, uint16_t clientPort) {
  std::lock_guard lock(mu);
  marks().insert({proxyPort, clientPort});
}

void unmarkOwnProxyClient(uint16_t proxyPort, uint16_t clientPort) {
  std::lock_guard lock(mu);
  marks().erase({proxyPort, clientPort});
}

bool takeOwnProxyClient(uint16_t proxyPort, uint16_t clientPort) {
  std::lock_guard lock(mu);
  return marks().erase({proxyPort, clientPort}) > 0;
}

void forgetOwnProxyClients(uint16_t proxyPort) {
  std::lock_guard lock(mu);
  auto& m = marks();
  m.erase(m.lower_bound({proxyPort, 0}), m.upper_bound({proxyPort, 0xffff}));
}

}  // namespace morvane::net
