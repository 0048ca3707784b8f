#pragma once
// The request guard in front of everything the server offers: only loopback host names, only the
// page's own origin (when an Origin is sent), and request bodies capped at 1 MiB.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "http/request.hpp"

namespace morvane::http {

inline constexpr uint64_t kMaxBodyBytes = 1 << 20;

Handler guard(int port, Handler next);

// Whether the Host value names one of `allowed`; its port is not examined.
bool hostAllowed(std::string_view host, const std::set<std::string, std::less<>>& allowed);

}  // namespace morvane::http
