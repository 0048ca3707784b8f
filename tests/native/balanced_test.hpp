#pragma once
// Every test of the native tunnel ends with each XPC object it touched given back exactly once:
// a leak, a double release or a use after the end fails the test that caused it.

#include <gtest/gtest.h>

#include <chrono>

#include "native/native_tunnel.hpp"
#include "native/xpc_stub.hpp"

namespace morvane::nativetest {

class BalancedTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A new browse forgets what the last one found; with no daemon attached it ends at once. It
    // could not start at all if a test had left the browsing flag set.
    auto drained = native::OpenNativeTunnel("");
    ASSERT_FALSE(drained);
    EXPECT_EQ(drained.error().text(), "no se pudo abrir la conexión con remotepairingd");
    EXPECT_EQ(xpcstub::settleAndAudit(std::chrono::seconds(5)), "");
  }
};

}  // namespace morvane::nativetest
