// The client's reading of a device that frames things its own way: messages split across frames
// or sharing one, control frames interleaved, other message types before the Handshake. A
// scripted peer plays the device byte for byte and records what the client answers.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <thread>

#include "base/socket.hpp"
#include "device/remote/h2_frame.hpp"
#include "device/remote/opening.hpp"
#include "device/remote/rsd.hpp"
#include "device/remote/xpc_message.hpp"
#include "hex.hpp"
#include "rsd_options.hpp"

namespace morvane::rsd {
namespace {

using namespace std::chrono_literals;
using testing::hex;

// Accepts one client, reads its opening, writes `script`, then records everything the client
// sends until it closes.
class ScriptedDevice {
 public:
  explicit ScriptedDevice(std::string script) : listener_(*listenTcp("127.0.0.1", 0)) {
    port_ = localPort(listener_.get());
    task_ = std::thread([this, script = std::move(script)] { run(script); });
  }
  ~ScriptedDevice() {
    if (task_.joinable()) task_.join();
  }
  int port() const { return port_; }
  // What the client sent after its opening; waits for the client to close.
  std::string clientReplies() {
    task_.join();
    return replies_;
  }

 private:
  void run(const std::string& script) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    if (!waitReadable(listener_.get(), deadline)) return;
    Fd client(acceptCloexec(listener_.get()));
    setNonBlocking(client.get());
    std::string received;
    char buf[4096];
    while (received.size() < remote::clientOpening().size()) {
      auto n = readSome(client.get(), buf, sizeof buf, deadline);
      if (!n) return;
      received.append(buf, *n);
    }
    if (!writeAll(client.get(), script, deadline)) return;
    while (auto n = readSome(client.get(), buf, sizeof buf, deadline)) received.append(buf, *n);
    replies_ = received.substr(remote::clientOpening().size());
  }

  Fd listener_;
  int port_ = 0;
  std::thread task_;
  std::string replies_;
};

std::string message(uint32_t flags, xpc::Value body) {
  return xpc::encodeMessage(xpc::Message{flags, 0, std::move(body)});
}

std::string data(uint32_t stream, std::string_view bytes) {
  return h2::encodeFrame(h2::kData, 0, stream, bytes);
}

TEST(RsdReader, FindsTheHandshakeThroughEverythingADeviceMaySendFirst) {
  xpc::Dictionary hub;
  hub.add("Entitlement", "com.apple.private.dt.instruments.dtservicehub.client").add("Port", "50338");
  xpc::Dictionary services;
  services.add("com.apple.instruments.dtservicehub", hub);
  xpc::Dictionary props;
  props.add("UniqueDeviceID", "UDID-1");
  xpc::Dictionary handshakeBody;
  handshakeBody.add("MessageType", "Handshake").add("Properties", props).add("Services", services);
  xpc::Dictionary startTls;  // another RSD message type, with a look-alike UDID, must be skipped
  startTls.add("MessageType", "StartTls").add("Properties", xpc::Dictionary().add("UniqueDeviceID", "WRONG"));

  const std::string counterpart = message(xpc::kFlagAlwaysSet, xpc::Dictionary{});
  const std::string bodyless = xpc::encodeMessage(xpc::Message{xpc::kFlagAlwaysSet | xpc::kFlagInitHandshake, 0, {}});
  const std::string tls = message(xpc::kFlagAlwaysSet | xpc::kFlagDataPresent, startTls);
  const std::string hs = message(xpc::kFlagAlwaysSet | xpc::kFlagDataPresent, handshakeBody);
  const std::string ping = hex("01 02 03 04 05 06 07 08");
  xpc::Dictionary wrongDevice = handshakeBody;
  wrongDevice.entries[1].value = xpc::Dictionary().add("UniqueDeviceID", "WRONG");
  const std::string otherStream = message(xpc::kFlagAlwaysSet | xpc::kFlagDataPresent, wrongDevice);

  std::string script = h2::windowUpdateFrame(0, 983041);  // before the device's SETTINGS
  script += h2::settingsFrame({{h2::kMaxConcurrentStreams, 100}});
  script += h2::encodeFrame(h2::kHeaders, h2::kFlagEndHeaders, 1, {});
  script += data(3, bodyless);
  script += data(1, counterpart + tls.substr(0, 10));  // one frame ends one message and starts the next
  script += h2::encodeFrame(h2::kPing, 0, 0, ping);
  script += data(5, otherStream);                        // a stream service discovery does not use
  script += data(1, tls.substr(10) + hs.substr(0, 30));  // a message split across frames
  script += h2::encodeFrame(h2::kSettings, h2::kFlagAck, 0, {});
  script += data(1, hs.substr(30));
  ScriptedDevice device(script);

  auto info = handshake("127.0.0.1", device.port(), limited(5s));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, "UDID-1");
  EXPECT_EQ(info->services, (std::map<std::string, int>{{"com.apple.instruments.dtservicehub", 50338}}));
  EXPECT_EQ(device.clientReplies(),
            h2::encodeFrame(h2::kSettings, h2::kFlagAck, 0, {}) + h2::encodeFrame(h2::kPing, h2::kFlagAck, 0, ping));
}

TEST(RsdReader, CorruptMessageEndsTheHandshake) {
  ScriptedDevice device(h2::settingsFrame({}) +
                        data(1, hex("de ad be ef 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00")));
  auto info = handshake("127.0.0.1", device.port(), limited(5s));
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(),
            "rsd 127.0.0.1:" + std::to_string(device.port()) + ": xpc: bad message magic 0xefbeadde");
}

}  // namespace
}  // namespace morvane::rsd
