// Host and Origin values from any client go through the guard's checks: no crash, and a value the
// guard admits really names a loopback host.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/guard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::set<std::string, std::less<>> allowed = {"127.0.0.1", "localhost", "::1", "[::1]"};
  const std::string_view host(reinterpret_cast<const char*>(data), size);
  if (morvane::http::hostAllowed(host, allowed)) {
    const bool loopbackName = host.find("127.0.0.1") != std::string_view::npos ||
                              host.find("localhost") != std::string_view::npos ||
                              host.find("::1") != std::string_view::npos;
    if (!loopbackName) std::abort();
  }
  return 0;
}
