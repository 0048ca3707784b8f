#include "base/error.hpp"

#include <gtest/gtest.h>

namespace morvane {
namespace {

const Error kShared("no hay dispositivo conectado");

TEST(Error, IdentitySurvivesAnyNumberOfWraps) {
  Error e = Error::wrapping(kShared, "llamada: " + kShared.text());
  e = Error::wrapping(e, "sesión: " + e.text());
  EXPECT_TRUE(isError(e, kShared));
  EXPECT_EQ(e.text(), "sesión: llamada: no hay dispositivo conectado");
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.cause()->text(), "llamada: no hay dispositivo conectado");
}

TEST(Error, SameTextIsNotSameError) {
  const Error other("no hay dispositivo conectado");
  EXPECT_FALSE(isError(other, kShared));
  EXPECT_FALSE(isError(kShared, other));
  const Error copy = kShared;  // copies keep the identity
  EXPECT_TRUE(isError(copy, kShared));
}

}  // namespace
}  // namespace morvane
