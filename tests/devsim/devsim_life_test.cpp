// A simulated iPhone's life as the programs that start it see it: its identity is kept between
// runs (and a damaged copy is made again, never served), devsims started together share the folder
// without harm, and SIGTERM ends one within its stop limit even while it is still starting.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <future>

#include "base/fs.hpp"
#include "devsim/usb/identity_cache.hpp"
#include "testkit/child.hpp"
#include "testkit/devsim_process.hpp"
#include "testkit/temp_dir.hpp"

namespace morvane {
namespace {

using namespace std::chrono_literals;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Starts a devsim on `cacheDir` and waits for its ready line; its output when it has none.
std::string startedDevsim(const std::string& cacheDir) {
  Child sim({"morvane-devsim", "-cache", cacheDir}, {}, true);
  return sim.waitForLine("devsim listo:", kDevsimReadyLimit) ? "" : sim.output() + "(no ready line)";
}

TEST(DevsimIdentity, DevsimsStartedTogetherShareOneKeptIdentityThatLaterStartsReuse) {
  TempDir tmp;
  const std::string dir = tmp.path() + "/cache";
  std::vector<std::future<std::string>> starts;
  for (int i = 0; i < 3; ++i) starts.push_back(std::async(std::launch::async, [&] { return startedDevsim(dir); }));
  for (auto& s : starts) EXPECT_EQ(s.get(), "");

  const std::string path = devsim::IdentityCache(dir).pathOf(0);
  auto kept = readFile(path);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_TRUE(devsim::parseIdentity(*kept)) << "whichever start stored last, it stored a whole one";
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);

  EXPECT_EQ(startedDevsim(dir), "");
  EXPECT_EQ(readFile(path).value_or(""), *kept) << "a warm start reuses the identity";
}

TEST(DevsimIdentity, ADamagedIdentityIsMadeAgainAndReplaced) {
  TempDir tmp;
  devsim::IdentityCache first(tmp.path());
  const auto good = first.next();
  ASSERT_TRUE(good) << good.error().text();
  const std::string text = devsim::identityText(**good);
  const auto other = devsim::generatePairMaterial();
  ASSERT_TRUE(other);
  const std::string foreignDevice = text.substr(0, text.rfind("-----BEGIN CERTIFICATE-----")) +
                                    (*other)->deviceCertPem;

  const struct {
    const char* name;
    std::string stored;
  } cases[] = {
      {"empty", ""},
      {"cut short", text.substr(0, text.size() / 2)},
      {"no HostID", text.substr(text.find('\n') + 1)},
      {"a device certificate of another identity", foreignDevice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = first.pathOf(0);
    ASSERT_TRUE(writeFileAtomic(path, c.stored, 0600));
    devsim::IdentityCache cache(tmp.path());
    const auto made = cache.next();
    ASSERT_TRUE(made) << made.error().text();
    EXPECT_NE((*made)->hostId, (*good)->hostId) << "not the stored one";
    EXPECT_EQ(readFile(path).value_or(""), devsim::identityText(**made)) << "the new one replaces it";
  }
}

TEST(DevsimStop, SigtermEndsADevsimWithinItsStopLimitWhileItIsStillStarting) {
  TempDir tmp;
  const std::string fifo = tmp.path() + "/hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Nothing ever writes the FIFO: the start stays held, deaf to the stop request.
  Child sim({"morvane-devsim", "-hold", fifo, "-cache", tmp.path() + "/cache"});
  ASSERT_TRUE(sim.waitForLine("start held until", kExitLimit)) << sim.output();
  sim.signal(SIGTERM);
  // The safety net is far below the hold, which is for ever.
  EXPECT_EQ(sim.wait(kExitLimit), 1) << sim.output();
  EXPECT_TRUE(sim.waitForLine("the stop overran its limit", 2s)) << sim.output();
}

}  // namespace
}  // namespace morvane
