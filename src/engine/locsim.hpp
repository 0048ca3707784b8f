#pragma once
// The iPhone's location-simulation service: a DTX connection to the instruments service hub with
// the channel "com.apple.instruments.server.services.LocationSimulation" on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "device/dtx/channel.hpp"
#include "device/dtx/connection.hpp"
#include "device/net/tcp.hpp"

namespace morvane {

// Shared errors, recognised by identity (also when wrapped).
extern const Error& kErrNoDevice;      // "no hay dispositivo conectado": no open session
extern const Error& kErrNoSimService;  // "el iPhone no ofrece el servicio de simulación"

inline constexpr dtx::Millis kLocationReplyTimeout{12000};

// Where the hub listens (the device's tunnel address, or a local proxy) and the limits for
// reaching it; tests shorten them.
struct HubEndpoint {
  std::string host;
  uint16_t port = 0;
  net::ConnectOptions connect;
  dtx::ConnectionOptions dtx;
  dtx::Millis replyTimeout = kLocationReplyTimeout;
};

// Acknowledges what the device starts on the location channel, and nothing else.
class ackDispatcher : public dtx::Dispatcher {
 public:
  explicit ackDispatcher(std::weak_ptr<dtx::Connection> conn) : conn(std::move(conn)) {}
  void Dispatch(const dtx::Message& message) override;

  std::weak_ptr<dtx::Connection> conn;  // weak: the connection owns this dispatcher's channel
};

class LocationSimulation {
 public:
  LocationSimulation(std::shared_ptr<dtx::Connection> conn, std::shared_ptr<dtx::Channel> channel)
      : channel(std::move(channel)), conn(std::move(conn)) {}

  // The device reports (latitude, longitude), in degrees, until stopped.
  Status SimulateLocation(double latitude, double longitude);
  // Gives the real GPS back, then closes the connection whatever the answer.
  Status StopSimulateLocation();
  void Close();
  // Calls `fn` once when the connection ends: with success after Close, or the failure that
  // ended it (the device closed the stream or sent garbage). See dtx::Connection::onClosed.
  void onEnded(std::function<void(const Status&)> fn) { conn->onClosed(std::move(fn)); }

  const std::shared_ptr<dtx::Channel> channel;
  const std::shared_ptr<dtx::Connection> conn;
};

// Connects to the hub and requests the location channel. Fails only when the connection cannot
// be made; a refused channel shows as the failure of the first call.
Result<std::unique_ptr<LocationSimulation>> NewLocationSimulation(const HubEndpoint& hub);

}  // namespace morvane
