#include "engine/locsim.hpp"

#include "device/archive/keyed_archiver.hpp"

namespace morvane {

const Error& kErrNoDevice = Error::lasting("no hay dispositivo conectado");
const Error& kErrNoSimService = Error::lasting("el iPhone no ofrece el servicio de simulación");

namespace {

constexpr const char* kLocationChannel = "com.apple.instruments.server.services.LocationSimulation";
constexpr const char* kSimulateSelector = "simulateLocationWithLatitude:longitude:";
constexpr const char* kStopSelector = "stopLocationSimulation";

}  // namespace

void ackDispatcher::Dispatch(const dtx::Message& message) {
  if (auto c = conn.lock()) c->sendAckIfNeeded(message);
}

Status LocationSimulation::SimulateLocation(double latitude, double longitude) {
  return channel->call(kSimulateSelector,
                       {dtx::AuxBytes{archive::archiveReal(latitude)}, dtx::AuxBytes{archive::archiveReal(longitude)}});
}

Status LocationSimulation::StopSimulateLocation() {
  auto stopped = channel->call(kStopSelector, {});
  Close();
  return stopped;
}

void LocationSimulation::Close() {
  conn->close();
}

Result<std::unique_ptr<LocationSimulation>> NewLocationSimulation(const HubEndpoint& hub) {
  auto stream = net::connectTcp(hub.host, hub.port, hub.connect);
  if (!stream) return std::unexpected(stream.error());
  auto conn = dtx::Connection::open(std::move(*stream), hub.dtx);
  auto channel = conn->requestChannel(kLocationChannel, std::make_shared<ackDispatcher>(conn), hub.replyTimeout);
  return std::make_unique<LocationSimulation>(conn, channel);
}

}  // namespace morvane
