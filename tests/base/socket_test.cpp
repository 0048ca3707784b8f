#include "base/socket.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(Socket, LoopbackHosts) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"localhost", true}, {"127.0.0.1", true}, {"127.8.9.10", true}, {"::1", true},
      {"128.0.0.1", false}, {"0.0.0.0", false}, {"::", false}, {"fd00::1", false},
      {"127.foo", false},  {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.host;
}

TEST(Socket, DialsBothFamiliesAndNamesTheAddressInItsErrors) {
  for (const auto& [host, bracketed] : {std::pair<std::string, std::string>{"127.0.0.1", "127.0.0.1"}, {"::1", "[::1]"}}) {
    auto listener = listenTcp(host, 0);
    ASSERT_TRUE(listener) << listener.error().text();
    const int port = localPort(listener->get());
    ASSERT_GT(port, 0) << host;
    auto fd = dialTcp(host, port, std::chrono::steady_clock::now() + 5s);
    EXPECT_TRUE(fd) << host << ": " << fd.error().text();

    listener->reset();
    auto refused = dialTcp(host, port, std::chrono::steady_clock::now() + 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "dial tcp " + bracketed + ":" + std::to_string(port) + ": connect: connection refused");
  }

  auto named = connectTcp("example.org:80", std::chrono::steady_clock::now() + 5s);
  ASSERT_FALSE(named) << "names are never resolved";
  EXPECT_EQ(named.error().text(), "dial tcp: address example.org: no suitable address");
}

}  // namespace
}  // namespace morvane
