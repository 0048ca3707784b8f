#include "base/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>

#include "base/fd.hpp"
#include "base/fs.hpp"
#include "base/socket.hpp"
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
  const std::string fifo = tmp.path() + "/ran";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the child writes, so the test can wait for its word with a limit.
  Fd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  // Judged against the child's own run, not the machine's speed: waiting for it would take the
  // whole sleep, and a loaded machine takes far less than half of it to start a process.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(startProcess({"sh", "-c", "sleep 3; echo ran > '" + fifo + "'"}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  ASSERT_TRUE(waitReadable(reader.get(), std::chrono::steady_clock::now() + 15s));
  char buf[8];
  EXPECT_EQ(::read(reader.get(), buf, sizeof buf), 4);
  EXPECT_FALSE(startProcess({"/nonexistent/open", "x"}));
}

}  // namespace
}  // namespace morvane
