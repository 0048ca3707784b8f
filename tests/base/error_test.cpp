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

TEST(Error, AKindIsRecognisedThroughWrapsAndKeepsTheCause) {
  const Error timeout("el iPhone no respondió");
  const Error cause("read: connection reset");
  Error e = Error::wrapping(cause, "llamada: " + cause.text()).as(timeout);
  e = Error::wrapping(e, "sesión: " + e.text());
  EXPECT_TRUE(isError(e, timeout));
  EXPECT_TRUE(isError(e, cause));
  EXPECT_FALSE(isError(timeout, e));
  EXPECT_EQ(e.text(), "sesión: llamada: read: connection reset");
  // A kind that is itself of a kind counts as both.
  const Error general("fallo del iPhone");
  EXPECT_TRUE(isError(cause.as(timeout.as(general)), general));
}

}  // namespace
}  // namespace morvane
