// The diagnosis: which step a device's state asks of the user, and the Developer Mode reveal.

#include "readiness/setup.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "fake_devices.hpp"
#include "testkit/log_capture.hpp"

namespace morvane {
namespace {

using testing::FakeDevice;
using testing::FakeDevices;
using testing::Flag;

// Inside a test body, plain Setup names gtest's misspelt-SetUp trap.
using Step = morvane::Setup;
constexpr auto kNet = device::kConnectionNetwork;

// The defaults describe a paired cable device on 17.4.1 with Developer Mode on, so a test changes
// only the field it is about.
FakeDevice iphone(std::string udid = "A") {
  return FakeDevice{.udid = std::move(udid)};
}
// The link is replaced as well: leaving it out puts the device on the cable, whatever link it had
// before.
FakeDevice withVersion(FakeDevice d, std::optional<std::string> version, std::string link = device::kConnectionUsb) {
  d.version = std::move(version);
  d.link = std::move(link);
  return d;
}

TEST(Diagnose, ChoosesTheStepFromTheDevicesState) {
  FakeDevice untrusted = iphone();
  untrusted.paired = false;
  FakeDevice refusing = iphone();
  refusing.lockdownOpens = false;
  FakeDevice devOff = iphone();
  devOff.devMode = Flag::off;
  // These two fail or blur the version check with Developer Mode off as well, to show which step
  // is chosen: an old version wins, an unreadable one is passed over.
  FakeDevice oldAndDevOff = withVersion(devOff, "15.2");
  FakeDevice unknownVersionDevOff = withVersion(devOff, std::nullopt);
  FakeDevice devUnreadable = iphone();
  // Neither a failed read nor a text says that Developer Mode is off, so neither asks the user for
  // anything.
  devUnreadable.devMode = Flag::absent;
  FakeDevice devText = iphone();
  devText.devMode = Flag::text;

  // The number before the first dot decides: 16 is unsupported and 17 passes, while "abc", "0",
  // "16b" and an empty text count as unknown and raise no step. In the last two cases the network
  // entry has 17.0 and the cable entry 16.7; getting "iOS 16.7" in both orders shows that the
  // cable entry is the one examined.
  const struct {
    const char* name;
    std::vector<FakeDevice> devices;
    std::optional<Step> want;
  } cases[] = {
      {"no device", {}, Step{"connect", ""}},
      {"no pair record", {untrusted}, Step{"trust", ""}},
      {"lockdown refused", {refusing}, Step{"trust", ""}},
      {"iOS 16.7", {withVersion(iphone(), "16.7")}, Step{"unsupported", "iOS 16.7"}},
      {"iOS 16 without a dot", {withVersion(iphone(), "16")}, Step{"unsupported", "iOS 16"}},
      {"iOS 1", {withVersion(iphone(), "1.0")}, Step{"unsupported", "iOS 1.0"}},
      {"iOS 17.0", {withVersion(iphone(), "17.0")}, std::nullopt},
      {"major not a number", {withVersion(iphone(), "abc.1")}, std::nullopt},
      {"major 0", {withVersion(iphone(), "0.1")}, std::nullopt},
      {"major with trailing text", {withVersion(iphone(), "16b.1")}, std::nullopt},
      {"empty version", {withVersion(iphone(), "")}, std::nullopt},
      {"version too old wins over Developer Mode", {oldAndDevOff}, Step{"unsupported", "iOS 15.2"}},
      {"unreadable version skips to Developer Mode", {unknownVersionDevOff}, Step{"devmode", ""}},
      {"Developer Mode off", {devOff}, Step{"devmode", ""}},
      {"Developer Mode unreadable", {devUnreadable}, std::nullopt},
      {"Developer Mode not a boolean", {devText}, std::nullopt},
      {"network entry alone", {withVersion(iphone(), "16.7", kNet)}, Step{"unsupported", "iOS 16.7"}},
      {"cable entry after a network one",
       {withVersion(iphone("N"), "17.0", kNet), withVersion(iphone("U"), "16.7")},
       Step{"unsupported", "iOS 16.7"}},
      {"cable entry before a network one",
       {withVersion(iphone("U"), "16.7"), withVersion(iphone("N"), "17.0", kNet)},
       Step{"unsupported", "iOS 16.7"}},
  };
  // Each case gets a new SetupCheck because it remembers which devices were asked to reveal the
  // menu, and most cases reuse the identifier "A".
  for (const auto& c : cases) {
    FakeDevices fake;
    fake.setDevices(c.devices);
    SetupCheck check(fake);
    EXPECT_EQ(check.diagnose(), c.want) << c.name;
  }
}

TEST(Diagnose, UnreadableDeviceListAsksForTheCable) {
  FakeDevices fake;
  fake.failList();
  // The same step as for an empty list: a failed listing does not surface as an error.
  EXPECT_EQ(SetupCheck(fake).diagnose(), (Step{"connect", ""}));
}

TEST(Diagnose, TrustCheckNeverOpensLockdownWithoutAPairRecord) {
  // Opening lockdown without a record would make the device ask to pair.
  FakeDevices fake;
  FakeDevice d = iphone();
  d.paired = false;
  fake.setDevices({d});
  SetupCheck(fake).diagnose();
  // The fake counts refused openings too, so 0 means that none was even tried.
  EXPECT_EQ(fake.counts().lockdowns, 0);
}

TEST(Diagnose, RefusedLockdownIsLoggedAtDebug) {
  LogCapture logs;
  FakeDevices fake;
  FakeDevice d = iphone();
  d.lockdownOpens = false;
  fake.setDevices({d});
  SetupCheck(fake).diagnose();
  // The user sees the same trust step as for a missing pair record; the log line is what tells the
  // two apart.
  EXPECT_EQ(logs.count("level=DEBUG msg=\"lockdown rechazado\" err=\"lockdown: handshake refused\""), 1);
}

// A failed reveal uses up the device's one attempt just as a successful one does. The last
// expected line stops at "err=" because the count matches any line containing the text.
TEST(RevealDevMode, EachDeviceIsAskedOnceWhateverTheOutcome) {
  struct Case {
    bool amfiOpens, revealWorks;
    std::string line;
  } cases[] = {
      {true, true, "level=INFO msg=\"menú de Modo Desarrollador visible en el iPhone\" udid=00008110-X"},
      {false, true, "level=DEBUG msg=\"amfi no disponible\" err=\"lockdown: StartService failed\""},
      {true, false, "level=DEBUG msg=\"no se pudo mostrar el menú de Modo Desarrollador\" err="},
  };
  for (const Case& c : cases) {
    LogCapture logs;
    FakeDevices fake;
    FakeDevice d = iphone("00008110-X");
    d.devMode = Flag::off;
    d.amfiOpens = c.amfiOpens;
    d.revealWorks = c.revealWorks;
    fake.setDevices({d});
    SetupCheck check(fake);
    // Three rounds on one SetupCheck: the step stays the same each time, while the reveal and its
    // log line happen in one round only.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(check.diagnose(), (Step{"devmode", ""}));
    EXPECT_EQ(fake.counts().reveals, 1) << c.line;
    EXPECT_EQ(logs.count(c.line), 1) << c.line;
  }
}

TEST(RevealDevMode, ConcurrentDiagnosesRevealOnceAndOtherDevicesStillGetTheirs) {
  FakeDevices fake;
  FakeDevice d = iphone("A");
  d.devMode = Flag::off;
  // Developer Mode is off on A alone, and A comes first, so all four diagnoses compete for the
  // same reveal.
  fake.setDevices({d, iphone("B")});
  SetupCheck check(fake);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 4; ++i) tasks.emplace_back([&] { check.diagnose(); });
  for (auto& t : tasks) t.join();
  EXPECT_EQ(fake.counts().reveals, 1);

  // A's reveal must not block B's. The fields are identifier, link and handle, 2 being the handle
  // the fake gives its second entry.
  check.revealDevMode({"B", device::kConnectionUsb, 2});
  EXPECT_EQ(fake.counts().reveals, 2);
}

}  // namespace
}  // namespace morvane
