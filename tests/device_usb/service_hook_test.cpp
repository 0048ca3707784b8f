// Services other parts of the simulator plug into lockdown: StartService hands out a port, the
// multiplexer connects the host to it once, with TLS when the service asks for it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "device/usb/lockdown.hpp"
#include "devsim/usb/framing.hpp"
#include "sim_fixture.hpp"

namespace morvane::devsim {
namespace {

class ServiceHookTest : public SimFixture {};

TEST_F(ServiceHookTest, AddedServiceIsStartedAndServedOncePerStart) {
  addDevice(device(kUdidA));
  std::atomic<int> served = 0;  // bumped on the simulator's task
  for (bool tls : {true, false}) {
    std::string name = tls ? "com.example.echo.tls" : "com.example.echo";
    sim_.services().add(name, [tls, &served](const SimDeviceView&) -> std::optional<ServiceOffer> {
      ServiceOffer offer;
      offer.tls = tls;
      offer.serve = [&served](const SimDeviceView& device, Conn& conn) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto request = readFramedPlist(conn, deadline);
        if (!request) return;
        ++served;
        device::PlistPtr reply(plist_new_dict());
        plist_dict_set_item(reply.get(), "udid", plist_new_string(device.config.udid.c_str()));
        plist_dict_set_item(reply.get(), "echo", plist_copy(request->get()));
        (void)writeFramedPlist(conn, reply.get(), deadline);
      };
      return offer;
    });

    auto session = device::LockdownSession::open(entry(kUdidA));
    ASSERT_TRUE(session.has_value()) << session.error().text();
    auto client = session->openService(name);
    ASSERT_TRUE(client.has_value()) << client.error().text();
    device::PlistPtr request(plist_new_dict());
    plist_dict_set_item(request.get(), "hello", plist_new_string(name.c_str()));
    auto reply = client->request(request.get());
    ASSERT_TRUE(reply.has_value()) << reply.error().text();
    EXPECT_EQ(device::dictString(reply->get(), "udid"), kUdidA);
    EXPECT_EQ(device::dictString(plist_dict_get_item(reply->get(), "echo"), "hello"), name);
  }
  EXPECT_EQ(served, 2);
}

}  // namespace
}  // namespace morvane::devsim
