#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "base/log.hpp"
#include "device/archive/keyed_archiver.hpp"
#include "device/dtx/connection.hpp"
#include "device/trace/tap.hpp"
#include "scripted_peer.hpp"

namespace morvane::dtx {
namespace {

using morvane::testing::ScriptedPeer;
using namespace std::chrono_literals;

constexpr Millis kShort{100};

class Recorder : public Dispatcher {
 public:
  void Dispatch(const Message& m) override {
    std::lock_guard lock(mu_);
    got_.push_back(m);
    cv_.notify_all();
  }
  std::vector<Message> waitFor(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Message> got_;
};

std::string replyTo(const Header& call, uint32_t type, const std::string& payload = "") {
  Header h;
  h.identifier = call.identifier;
  h.conversationIndex = call.conversationIndex + 1;
  h.channelCode = call.channelCode;
  return encodeMessage(h, type, {}, payload);
}

std::string deviceMessage(uint32_t channel, uint32_t id, bool expectsReply) {
  Header h;
  h.identifier = id;
  h.channelCode = channel;
  h.expectsReply = expectsReply;
  return encodeMessage(h, kMethodInvocation, {}, archive::archiveString("_notifyOfPublishedCapabilities:"));
}

Message messageOf(Result<Frame> f) {
  EXPECT_TRUE(f) << (f ? "" : f.error().text());
  if (!f) return {};
  auto* m = std::get_if<Message>(&*f);
  EXPECT_TRUE(m);
  return m ? *m : Message{};
}

std::string selectorOf(const Message& m) {
  return m.payload.empty() ? "" : std::get<std::string>(m.payload.front().v);
}

struct Wired {
  explicit Wired(ConnectionOptions options = {},
                 std::pair<std::unique_ptr<net::ByteStream>, ScriptedPeer> p = ScriptedPeer::pair())
      : peer(std::move(p.second)), conn(Connection::open(std::move(p.first), options)) {}
  ~Wired() { conn->close(); }

  // Requests a channel and has the device grant it; returns the channel and the request seen.
  std::pair<std::shared_ptr<Channel>, Message> grant(std::shared_ptr<Dispatcher> d = nullptr, Millis timeout = 5s) {
    auto pending = std::async(std::launch::async, [&] { return conn->requestChannel("svc", d, timeout); });
    Message request = messageOf(peer.next());
    peer.send(replyTo(request.header, kAck));
    return {pending.get(), request};
  }

  // Runs a call and returns its result once the script has answered it.
  Status callAnswered(Channel& ch, uint32_t replyType, const std::string& payload = "") {
    auto pending = std::async(std::launch::async, [&] { return ch.call("sel", {}); });
    Message call = messageOf(peer.next());
    peer.send(replyTo(call.header, replyType, payload));
    return pending.get();
  }

  ScriptedPeer peer;
  std::shared_ptr<Connection> conn;
};

TEST(DtxConnection, ChannelRequestAndCallsUseTheirOwnIdentifiers) {
  Wired w;
  auto [channel, request] = w.grant();
  EXPECT_EQ(request.header.channelCode, 0u);
  EXPECT_EQ(request.header.identifier, 5u);
  EXPECT_EQ(request.header.conversationIndex, 0u);
  EXPECT_TRUE(request.header.expectsReply);
  EXPECT_EQ(request.type, kMethodInvocation);
  EXPECT_EQ(selectorOf(request), "_requestChannelWithCode:identifier:");
  EXPECT_EQ(request.arguments, (std::vector<AuxValue>{uint32_t{1}, AuxBytes{archive::archiveString("svc")}}));
  EXPECT_EQ(channel->code(), 1u);

  for (uint32_t id : {1u, 2u}) {
    auto pending = std::async(std::launch::async, [&] { return channel->call("sel", {}); });
    Message call = messageOf(w.peer.next());
    EXPECT_EQ(call.header.identifier, id);
    EXPECT_EQ(call.header.channelCode, 1u);
    EXPECT_EQ(call.header.conversationIndex, 0u);
    EXPECT_TRUE(call.header.expectsReply);
    w.peer.send(replyTo(call.header, kAck));
    EXPECT_TRUE(pending.get());
  }
  EXPECT_EQ(w.grant().first->code(), 2u);
}

// What the device sends moves the channel's next identifier past its own.
TEST(DtxConnection, IdentifiersFollowWhatTheDeviceSent) {
  Wired w;
  w.peer.send(deviceMessage(0, 7, true));
  Message ack = messageOf(w.peer.next());  // the control channel acknowledges it: proof it was read
  EXPECT_EQ(ack.header.identifier, 7u);
  EXPECT_EQ(ack.header.conversationIndex, 1u);
  EXPECT_EQ(ack.type, kAck);
  auto [channel, request] = w.grant();
  EXPECT_EQ(request.header.identifier, 8u);

  auto recorder = std::make_shared<Recorder>();
  auto listened = w.grant(recorder).first;
  w.peer.send(deviceMessage(listened->code(), 10, false));
  ASSERT_EQ(recorder->waitFor(1).size(), 1u);
  auto pending = std::async(std::launch::async, [&] { return listened->call("sel", {}); });
  Message call = messageOf(w.peer.next());
  EXPECT_EQ(call.header.identifier, 11u);
  w.peer.send(replyTo(call.header, kAck));
  EXPECT_TRUE(pending.get());
}

TEST(DtxConnection, ReplyTypeDecidesTheOutcome) {
  Wired w;
  auto channel = w.grant().first;
  EXPECT_TRUE(w.callAnswered(*channel, kAck));
  EXPECT_TRUE(w.callAnswered(*channel, kResponseWithPayload, archive::archiveString("ok")));
  auto failed = w.callAnswered(*channel, kErrorReply, archive::archiveError(7, "D", std::string("mal")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "failed invoking method 'sel' with error: mal (Error code: 7, Domain: D)");
  auto bare = w.callAnswered(*channel, kErrorReply);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().text(), "failed invoking method 'sel' with error: <nil>");
}

TEST(DtxConnection, MissingReplyTimesOutAndALateOneIsDropped) {
  Wired w;
  auto channel = w.grant(nullptr, kShort).first;
  auto timedOut = channel->call("sel", {});
  ASSERT_FALSE(timedOut);
  EXPECT_EQ(timedOut.error().text(), "Timed out waiting for response for message:1 channel:1");

  Message late = messageOf(w.peer.next());
  w.peer.send(replyTo(late.header, kErrorReply));  // nobody waits for it any more
  EXPECT_TRUE(w.callAnswered(*channel, kAck));
  EXPECT_FALSE(w.conn->closed());
}

TEST(DtxConnection, FragmentedMessagesReachTheirWaiterOrDispatcher) {
  Wired w;
  auto recorder = std::make_shared<Recorder>();
  auto channel = w.grant(recorder).first;

  auto pending = std::async(std::launch::async, [&] { return channel->call("sel", {}); });
  Message call = messageOf(w.peer.next());
  for (const auto& piece :
       splitIntoFragments(replyTo(call.header, kErrorReply, archive::archiveError(3, "F", std::nullopt)), 3)) {
    w.peer.send(piece);
  }
  auto result = pending.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(),
            "failed invoking method 'sel' with error: no description available (Error code: 3, Domain: F)");

  // A fragmented message the device starts: its first fragment is acknowledged, the whole goes to
  // the dispatcher.
  for (const auto& piece : splitIntoFragments(deviceMessage(channel->code(), 40, true), 2)) w.peer.send(piece);
  Message ack = messageOf(w.peer.next());
  EXPECT_EQ(ack.header.identifier, 40u);
  EXPECT_EQ(ack.header.conversationIndex, 1u);
  auto got = recorder->waitFor(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(selectorOf(got[0]), "_notifyOfPublishedCapabilities:");
}

// What the trace is handed, one text per frame, for as long as it is installed.
class TraceRecorder : public trace::Sink {
 public:
  TraceRecorder() { trace::install(this); }
  ~TraceRecorder() override { trace::install(nullptr); }
  void packet(trace::Direction, std::string_view) override {}
  void dtx(trace::Direction dir, const Header& h, const Message* whole) override {
    std::lock_guard lock(mu_);
    seen_.push_back(fmt::format("{} ch={} id={} conv={} frag={}/{} {}", dir == trace::Direction::toDevice ? "->" : "<-",
                                h.channelCode, h.identifier, h.conversationIndex, h.fragmentIndex, h.fragmentCount,
                                whole ? selectorOf(*whole) : "(fragment)"));
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST(DtxConnection, TraceSeesEveryFrameBothWays) {
  TraceRecorder recorder;
  Wired w;
  auto dispatched = std::make_shared<Recorder>();
  auto channel = w.grant(dispatched).first;
  for (const auto& piece : splitIntoFragments(deviceMessage(channel->code(), 40, true), 2)) w.peer.send(piece);
  messageOf(w.peer.next());  // the acknowledgement of the fragmented message
  ASSERT_EQ(dispatched->waitFor(1).size(), 1u);
  EXPECT_TRUE(w.callAnswered(*channel, kResponseWithPayload));
  EXPECT_EQ(recorder.seen(), (std::vector<std::string>{
                                 "-> ch=0 id=5 conv=0 frag=0/1 _requestChannelWithCode:identifier:",
                                 "<- ch=0 id=5 conv=1 frag=0/1 ",
                                 "<- ch=1 id=40 conv=0 frag=0/3 (fragment)",
                                 "-> ch=1 id=40 conv=1 frag=0/1 ",
                                 "<- ch=1 id=40 conv=0 frag=1/3 (fragment)",
                                 "<- ch=1 id=40 conv=0 frag=2/3 (fragment)",
                                 "-> ch=1 id=41 conv=0 frag=0/1 sel",
                                 "<- ch=1 id=41 conv=1 frag=0/1 ",
                             }));
}

TEST(DtxConnection, UnknownChannelCodesGoToTheControlChannel) {
  Wired w;
  w.peer.send(deviceMessage(0xFFFFFFFF, 3, true));  // a device-started message on channel -1
  Message ack = messageOf(w.peer.next());
  EXPECT_EQ(ack.header.channelCode, 0xFFFFFFFFu);
  EXPECT_EQ(ack.header.identifier, 3u);
}

TEST(DtxConnection, WrongMagicClosesTheConnection) {
  Wired w;
  w.peer.send(std::string("\x01\x02\x03\x04") + std::string(28, '\0'));
  auto closed = w.conn->waitClosed(5s);
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  EXPECT_EQ(closed->error().text(), "Wrong Magic: 01020304");
}

// The end of the stream fails the call waiting for its reply at once, and every later call.
TEST(DtxConnection, EndOfStreamFailsWaitingAndLaterCalls) {
  Wired w({.controlReplyTimeout = kShort});
  auto channel = w.grant(nullptr, 60s).first;  // only the end of the stream can end the wait
  auto waiting = std::async(std::launch::async, [&] { return channel->call("sel", {}); });
  ASSERT_TRUE(w.peer.next());
  w.peer.close();
  auto closed = w.conn->waitClosed(5s);
  ASSERT_TRUE(closed);
  ASSERT_FALSE(*closed);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().error().text(), closed->error().text());
  auto later = channel->call("sel", {});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text(), closed->error().text());
}

TEST(DtxConnection, CloseTwiceDoesNothingMore) {
  Wired w;
  w.conn->close();
  w.conn->close();
  auto closed = w.conn->waitClosed(0ms);
  ASSERT_TRUE(closed);
  EXPECT_TRUE(*closed);
  EXPECT_FALSE(w.peer.next());  // nothing was sent on the way out
}

TEST(DtxConnection, UnansweredChannelRequestStillReturnsTheChannel) {
  std::vector<std::string> lines;
  std::mutex mu;
  log::setSink([&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  });
  Wired w({.controlReplyTimeout = kShort});
  auto channel = w.conn->requestChannel("svc", nullptr, kShort);
  log::setSink({});
  EXPECT_EQ(channel->code(), 1u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Timed out waiting for response for message:5 channel:0"), std::string::npos);
}

// Messages written from several tasks at once arrive whole, each with its own identifier.
TEST(DtxConnection, ConcurrentCallsNeverInterleave) {
  Wired w;
  auto channel = w.grant().first;
  constexpr int kCalls = 16;
  const std::string big(64 * 1024, 'x');  // large enough for partial writes
  std::vector<std::future<Status>> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.push_back(std::async(std::launch::async, [&] { return channel->call("sel", {AuxBytes{big}}); }));
  }
  std::set<uint32_t> ids;
  for (int i = 0; i < kCalls; ++i) {
    Message m = messageOf(w.peer.next());
    EXPECT_EQ(m.arguments, std::vector<AuxValue>{AuxBytes{big}});
    ids.insert(m.header.identifier);
    w.peer.send(replyTo(m.header, kAck));
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kCalls));
  for (auto& c : calls) EXPECT_TRUE(c.get());
}

}  // namespace
}  // namespace morvane::dtx
