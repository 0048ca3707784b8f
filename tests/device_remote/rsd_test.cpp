// Service discovery against the simulated device's RSD endpoint: the map a client gets, and how
// each way the endpoint can fail reaches the caller.
#include <gtest/gtest.h>

#include "base/socket.hpp"
#include "base/timing.hpp"
#include "base/waker.hpp"
#include "device/remote/rsd.hpp"
#include "devsim/remote/rsd_endpoint.hpp"
#include "rsd_options.hpp"

namespace morvane::rsd {
namespace {

using namespace std::chrono_literals;
using devsim::RsdBehaviour;
using devsim::RsdEndpoint;

const std::string kUdid = "00008020-001950CC01EA002E";
const std::string kHub = "com.apple.instruments.dtservicehub";
const std::string kProxy = "com.apple.internal.devicecompute.CoreDeviceProxy";
const std::map<std::string, int> kServices = {{kHub, 50338}, {kProxy, 50349}};

TEST(RsdHandshake, ReadsTheUdidAndServiceMap) {
  RsdEndpoint device(kUdid, kServices);
  auto port = device.start();
  ASSERT_TRUE(port) << port.error().text();
  auto info = handshake("127.0.0.1", *port);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, kUdid);
  EXPECT_EQ(info->services, kServices);

  device.setServices({{kProxy, 50349}});  // no developer image: the hub is not offered
  info = handshake("127.0.0.1", *port);
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->services.count(kHub), 0u);
}

TEST(RsdHandshake, RunsOnAConnectionTheCallerOpened) {
  RsdEndpoint device(kUdid, kServices);
  auto port = device.start();
  ASSERT_TRUE(port) << port.error().text();
  auto fd = dialTcp("127.0.0.1", *port, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(fd) << fd.error().text();
  auto info = handshakeOn(fd->get());
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->services, kServices);

  device.setBehaviour(RsdBehaviour::GoAway);
  fd = dialTcp("127.0.0.1", *port, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(fd) << fd.error().text();
  info = handshakeOn(fd->get());
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().text(), "rsd: http2: GOAWAY (error code 0)");
}

TEST(RsdHandshake, ReachesAnIpv6AddressAndAnnouncesTheHost) {
  RsdEndpoint device(kUdid, kServices, {.host = "::1"});
  auto port = device.start();
  ASSERT_TRUE(port) << port.error().text();
  const xpc::Uuid host = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto info = handshake("::1", *port, announcing(host));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->udid, kUdid);
  EXPECT_EQ(device.lastHostUuid(5s), host);
}

TEST(RsdHandshake, EndpointFailuresEndInErrorsWithinTheLimit) {
  struct FailCase {
    RsdBehaviour behaviour;
    std::chrono::milliseconds limit;  // short only where the limit is what ends the wait
    const char* cause;                // after "rsd 127.0.0.1:<port>: "
  };
  const FailCase cases[] = {
      {RsdBehaviour::Silent, 200ms, "i/o timeout"},
      {RsdBehaviour::Hang, 200ms, "i/o timeout"},
      {RsdBehaviour::Garbage, 5s, "http2: frame of 4740180 bytes exceeds the maximum frame size"},
      {RsdBehaviour::ResetStream, 5s, "http2: stream 1 reset (error code 5)"},
      {RsdBehaviour::GoAway, 5s, "http2: GOAWAY (error code 0)"},
  };
  RsdEndpoint device(kUdid, kServices);
  auto port = device.start();
  ASSERT_TRUE(port) << port.error().text();
  const Error outerLimit("the handshake ignored its own limit");
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.cause);
    device.setBehaviour(c.behaviour);
    auto info = runWithLimit<RsdInfo>(10s, outerLimit, [&] { return handshake("127.0.0.1", *port, limited(c.limit)); });
    ASSERT_FALSE(info);
    EXPECT_EQ(info.error().text(), "rsd 127.0.0.1:" + std::to_string(*port) + ": " + c.cause);
    EXPECT_EQ(isError(info.error(), kErrTimeout), c.cause == kErrTimeout.text());
  }
}

TEST(RsdHandshake, ClosedPortIsRefused) {
  int port = 0;
  {
    RsdEndpoint device(kUdid, kServices);
    port = *device.start();
  }
  auto info = handshake("127.0.0.1", port, limited(1s));
  ASSERT_FALSE(info);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(info.error().text(), "rsd " + where + ": dial tcp " + where + ": connect: connection refused");
}

TEST(RsdHandshake, CancelEndsTheWaitAtOnce) {
  RsdEndpoint device(kUdid, kServices);
  device.setBehaviour(RsdBehaviour::Silent);
  auto port = device.start();
  ASSERT_TRUE(port);
  Waker cancel;
  cancel.notify();
  auto info = handshake("127.0.0.1", *port, limited(60s, cancel.fd()));
  ASSERT_FALSE(info);
  EXPECT_TRUE(isError(info.error(), kErrCanceled));
}

xpc::Dictionary serviceEntry(xpc::Value port) {
  xpc::Dictionary entry;
  entry.add("Entitlement", "AppleInternal").add("Port", std::move(port));
  return entry;
}

xpc::Dictionary handshakeBody(std::optional<std::string> udid, std::optional<xpc::Dictionary> services) {
  xpc::Dictionary props;
  if (udid) props.add("UniqueDeviceID", *udid);
  xpc::Dictionary body;
  body.add("MessageType", "Handshake").add("Properties", std::move(props));
  if (services) body.add("Services", std::move(*services));
  return body;
}

TEST(RsdHandshake, ServiceMapEntriesNeedADecimalPort) {
  xpc::Dictionary good;
  good.add("a", serviceEntry("1")).add("b", serviceEntry("65535"));
  auto info = readHandshake(handshakeBody(kUdid, good));
  ASSERT_TRUE(info) << info.error().text();
  EXPECT_EQ(info->services, (std::map<std::string, int>{{"a", 1}, {"b", 65535}}));

  struct BadCase {
    xpc::Dictionary body;
    const char* error;
  };
  const auto withEntry = [&](xpc::Value entry) {
    xpc::Dictionary services;
    services.add("svc", std::move(entry));
    return handshakeBody(kUdid, services);
  };
  const BadCase cases[] = {
      {handshakeBody(std::nullopt, good), "rsd: handshake without UniqueDeviceID"},
      {handshakeBody(kUdid, std::nullopt), "rsd: handshake without Services"},
      {withEntry(serviceEntry("abc")), "rsd: service svc: invalid port \"abc\""},
      {withEntry(serviceEntry("50338x")), "rsd: service svc: invalid port \"50338x\""},
      {withEntry(serviceEntry("0")), "rsd: service svc: invalid port \"0\""},
      {withEntry(serviceEntry("65536")), "rsd: service svc: invalid port \"65536\""},
      {withEntry(serviceEntry(uint64_t{50338})), "rsd: service svc: invalid port (none)"},
      {withEntry(xpc::Dictionary{}), "rsd: service svc: invalid port (none)"},
      {withEntry("50338"), "rsd: service svc: invalid port (none)"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.error);
    auto bad = readHandshake(c.body);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), c.error);
  }
}

}  // namespace
}  // namespace morvane::rsd
