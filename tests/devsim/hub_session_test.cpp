// The simulated instruments hub as other clients meet it: a message that waits for an answer
// gets one, whether it says so in its header or in its payload header's type word, and a message
// that does not wait gets none.

#include <gtest/gtest.h>

#include <limits>

#include "base/socket.hpp"
#include "device/archive/keyed_archiver.hpp"
#include "device/dtx/wire.hpp"
#include "devsim/hub.hpp"
#include "devsim/hub_session.hpp"
#include "scripted_peer.hpp"

namespace morvane::devsim {
namespace {

using namespace std::chrono_literals;
using testing::le32;

constexpr uint32_t kLocationChannel = 1;

class HubClient : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Hub::start(device);
    ASSERT_TRUE(started) << started.error().text();
    hub = std::move(*started);
    auto fd = connectTcp("127.0.0.1:" + std::to_string(hub->port()), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(fd) << fd.error().text();
    peer.emplace(std::move(*fd));
    auto hello = peer->next();
    ASSERT_TRUE(hello) << hello.error().text();

    // The channel request the way the independent client sends it: 0x1002.
    send(0, 0x1002, true, "_requestChannelWithCode:identifier:",
         {kLocationChannel, dtx::AuxBytes{archive::archiveString(kLocationService)}});
    auto granted = peer->next();
    ASSERT_TRUE(granted) << granted.error().text();
    EXPECT_EQ(std::get<dtx::Message>(*granted).type, dtx::kAck);
  }

  // A message with this type word and header reply flag, under the next identifier.
  void send(uint32_t channel, uint32_t typeWord, bool headerExpectsReply, std::string_view selector,
                   const std::vector<dtx::AuxValue>& args = {}) {
    dtx::Header h;
    h.identifier = nextIdentifier++;
    h.channelCode = channel;
    h.expectsReply = headerExpectsReply;
    std::string bytes = dtx::encodeMessage(h, 0, args, archive::archiveString(selector));
    bytes.replace(dtx::kHeaderSize, 4, le32(typeWord));
    peer->send(bytes);
  }

  std::shared_ptr<Device> device = std::make_shared<Device>();
  std::unique_ptr<Hub> hub;
  std::optional<testing::ScriptedPeer> peer;
  uint32_t nextIdentifier = 1;
};

TEST_F(HubClient, EveryMessageThatWaitsIsAnsweredAndNoOtherIs) {
  struct Case {
    const char* name;
    uint32_t typeWord;
    bool headerExpectsReply;
    const char* selector;
    std::optional<uint32_t> answer;  // the reply's type, none when nothing is owed
    const char* errorText = "";
  };
  const Case cases[] = {
      {"invocation, reply asked in the header", 2, true, "stopLocationSimulation", dtx::kAck},
      {"invocation, reply asked in the type word", 0x1002, false, "stopLocationSimulation", dtx::kAck},
      {"invocation that waits for nothing", 2, false, "stopLocationSimulation", std::nullopt},
      {"unknown selector", 0x1002, false, "nonsense:", dtx::kErrorReply, "unknown selector nonsense:"},
      {"response", 3, false, "x", std::nullopt},
      {"response flagged as waiting", 0x1003, false, "x", dtx::kErrorReply, "unsupported message type 3"},
      {"error", 4, false, "x", std::nullopt},
      {"acknowledgement", 0, false, "x", std::nullopt},
      {"compressed", 0x0707, false, "x", std::nullopt},
      {"unknown type", 0x55, false, "x", std::nullopt},
      {"unknown type that waits", 0x1055, false, "x", dtx::kErrorReply, "unsupported message type 85"},
  };
  for (const auto& c : cases) {
    const uint32_t id = nextIdentifier;
    send(kLocationChannel, c.typeWord, c.headerExpectsReply, c.selector);
    // A probe that is always answered: whatever comes before its answer belongs to the case.
    const uint32_t probe = nextIdentifier;
    send(0, dtx::kMethodInvocation, true, "_notifyOfPublishedCapabilities:");

    auto first = peer->next();
    ASSERT_TRUE(first) << c.name << ": " << first.error().text();
    const auto& m = std::get<dtx::Message>(*first);
    if (!c.answer) {
      EXPECT_EQ(m.header.identifier, probe) << c.name << ": answered a message that waits for nothing";
      continue;
    }
    EXPECT_EQ(m.header.identifier, id) << c.name;
    EXPECT_EQ(m.header.channelCode, kLocationChannel) << c.name;
    EXPECT_EQ(m.header.conversationIndex, 1u) << c.name;
    EXPECT_EQ(m.type, *c.answer) << c.name;
    if (*c.answer == dtx::kErrorReply) {
      ASSERT_FALSE(m.payload.empty()) << c.name;
      EXPECT_EQ(archive::formatValue(m.payload.front()),
                std::string(c.errorText) + " (Error code: 1, Domain: com.apple.dt.devsim)")
          << c.name;
    }
    auto probed = peer->next();
    ASSERT_TRUE(probed) << c.name;
    EXPECT_EQ(std::get<dtx::Message>(*probed).header.identifier, probe) << c.name;
  }
  EXPECT_EQ(device->stops(), 3u);  // a stop that waits for nothing is still carried out
}

std::string archivedInteger(int64_t value) {
  archive::KeyedArchiver a;
  return a.finish(a.addPlain({value}));
}

// A coordinate comes archived as a real, or as an integer when it is whole; anything that is not a
// number on the map is refused and nothing is recorded.
TEST_F(HubClient, CoordinatesOfAnyNumericKindAreRecordedAndOthersRefused) {
  const std::string nan = archive::archiveReal(std::numeric_limits<double>::quiet_NaN());
  const std::string inf = archive::archiveReal(std::numeric_limits<double>::infinity());
  struct Case {
    const char* name;
    std::string latitude, longitude;
    std::optional<std::pair<double, double>> recorded;  // none: refused
  };
  const Case cases[] = {
      {"integers", archivedInteger(48), archivedInteger(2), std::pair{48.0, 2.0}},
      {"negative integer and real", archivedInteger(-33), archive::archiveReal(151.25), std::pair{-33.0, 151.25}},
      {"the edges of the map", archivedInteger(-90), archivedInteger(180), std::pair{-90.0, 180.0}},
      {"text", archive::archiveString("48"), archivedInteger(2), std::nullopt},
      {"NaN", nan, archivedInteger(2), std::nullopt},
      {"infinity", archivedInteger(48), inf, std::nullopt},
      {"latitude past the pole", archivedInteger(91), archivedInteger(2), std::nullopt},
      {"longitude past the antimeridian", archivedInteger(48), archive::archiveReal(-180.5), std::nullopt},
  };
  size_t recorded = 0;
  for (const auto& c : cases) {
    send(kLocationChannel, 0x1002, false,
         "simulateLocationWithLatitude:longitude:", {dtx::AuxBytes{c.latitude}, dtx::AuxBytes{c.longitude}});
    auto answer = peer->next();
    ASSERT_TRUE(answer) << c.name << ": " << answer.error().text();
    const auto& m = std::get<dtx::Message>(*answer);
    if (!c.recorded) {
      ASSERT_EQ(m.type, dtx::kErrorReply) << c.name;
      EXPECT_EQ(archive::formatValue(m.payload.front()), "bad coordinates (Error code: 3, Domain: com.apple.dt.devsim)")
          << c.name;
      continue;
    }
    EXPECT_EQ(m.type, dtx::kAck) << c.name;
    const auto locations = device->locations();
    ASSERT_EQ(locations.size(), ++recorded) << c.name;
    EXPECT_EQ(locations.back().latitude, c.recorded->first) << c.name;
    EXPECT_EQ(locations.back().longitude, c.recorded->second) << c.name;
  }
  EXPECT_EQ(device->locations().size(), 3u);
}

}  // namespace
}  // namespace morvane::devsim
