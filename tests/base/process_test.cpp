#include "base/process.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "base/fs.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

TEST(Process, CollectsBothStreams) {
  auto r = runProcess({"sh", "-c", "printf out; printf err >&2; head -c 200000 /dev/zero"}, 5s);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->out.substr(0, 3), "out");
  EXPECT_EQ(r->out.size(), 200003u);
  EXPECT_EQ(r->err, "err");
}

TEST(Process, FailuresReadLikeTheShell) {
  auto status = runProcess({"sh", "-c", "exit 3"}, 5s);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text(), "exit status 3");

  auto missing = runProcess({"/nonexistent/nettop", "-n"}, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "exec: \"/nonexistent/nettop\": no such file or directory");

  const auto start = std::chrono::steady_clock::now();
  auto slow = runProcess({"sleep", "30"}, 200ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text(), "signal: killed");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Process, StartDoesNotWait) {
  TempDir tmp;
  const std::string marker = tmp.path() + "/ran";
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(startProcess({"sh", "-c", "sleep 0.2; touch '" + marker + "'"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 150ms);
  EXPECT_FALSE(startProcess({"/nonexistent/open", "x"}));
}

}  // namespace
}  // namespace morvane
