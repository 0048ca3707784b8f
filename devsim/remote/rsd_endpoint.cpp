#include "devsim/remote/rsd_endpoint.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/socket.hpp"
#include "device/remote/h2_frame.hpp"
#include "device/remote/opening.hpp"
#include "device/remote/rsd.hpp"
#include "device/remote/xpc_connection.hpp"
#include "devsim/refusal.hpp"

namespace morvane::devsim {

namespace {

// Fixed, so the device looks the same to every session.
constexpr xpc::Uuid kDeviceUuid = {0x5d, 0x1e, 0x0a, 0x4f, 0x7c, 0x21, 0x4b, 0x8e,
                                   0x9a, 0x33, 0x6f, 0x10, 0xd2, 0x47, 0xc5, 0x01};
constexpr std::string_view kHubService = "com.apple.instruments.dtservicehub";
constexpr uint32_t kStreamClosed = 0x5;

std::string entitlementFor(const std::string& service) {
  return service == kHubService ? "com.apple.private.dt.instruments.dtservicehub.client"
                                : "com.apple.mobile.lockdown.remote.trusted";
}

}  // namespace

RsdEndpoint::RsdEndpoint(std::string udid, std::map<std::string, int> services, RsdEndpointOptions options)
    : udid_(std::move(udid)), options_(std::move(options)), services_(std::move(services)) {}

RsdEndpoint::~RsdEndpoint() {
  stop();
}

Result<int> RsdEndpoint::start() {
  if (!isLoopbackHost(options_.host))
    return fail(fmt::format("devsim: RSD endpoint must listen on loopback, not {}", options_.host));
  auto fd = listenTcp(options_.host, 0);
  if (!fd) return fail(fd.error());
  listener_ = std::move(*fd);
  acceptor_ = std::thread([this] { acceptLoop(); });
  return localPort(listener_.get());
}

void RsdEndpoint::stop() {
  stopping_.notify();
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Client> clients;
  {
    std::lock_guard lock(clientsMu_);
    stopped_ = true;
    clients.swap(clients_);
  }
  for (Client& c : clients) c.task.join();
  listener_.reset();
}

void RsdEndpoint::setServices(std::map<std::string, int> services) {
  std::lock_guard lock(mu_);
  services_ = std::move(services);
}

std::optional<xpc::Uuid> RsdEndpoint::lastHostUuid(std::chrono::milliseconds wait) const {
  std::unique_lock lock(mu_);
  announced_.wait_for(lock, wait, [&] { return hostUuid_.has_value(); });
  return hostUuid_;
}

void RsdEndpoint::reapFinished() {
  std::erase_if(clients_, [](Client& c) {
    if (!c.done->load()) return false;
    c.task.join();
    return true;
  });
}

void RsdEndpoint::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stopping_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (p[1].revents != 0) return;
    Fd client(acceptCloexec(listener_.get()));
    if (client.valid()) serveClient(std::move(client));
  }
}

void RsdEndpoint::adopt(Fd client) {
  serveClient(std::move(client));
}

void RsdEndpoint::serveClient(Fd client) {
  if (!reachable_) {
    refuseConnection(std::move(client));
    return;
  }
  setNonBlocking(client.get());
  std::lock_guard lock(clientsMu_);
  if (stopped_) return;
  reapFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  clients_.push_back(Client{std::thread([this, done, fd = std::move(client)]() mutable {
                              serve(std::move(fd));
                              done->store(true);
                            }),
                            done});
}

std::string RsdEndpoint::handshakeMessage() const {
  xpc::Dictionary properties;
  properties.add("UniqueDeviceID", udid_)
      .add("ProductType", options_.productType)
      .add("OSVersion", options_.osVersion)
      .add("RemoteXPCVersionFlags", remote::kRemoteXpcVersionFlags);
  xpc::Dictionary services;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, port] : services_) {
      xpc::Dictionary entry;
      entry.add("Entitlement", entitlementFor(name)).add("Port", std::to_string(port));
      services.add(name, std::move(entry));
    }
  }
  xpc::Dictionary body;
  body.add("MessageType", "Handshake")
      .add("MessagingProtocolVersion", remote::kMessagingProtocolVersion)
      .add("UUID", kDeviceUuid)
      .add("Properties", std::move(properties))
      .add("Services", std::move(services));
  return h2::dataFrames(remote::kRootStream, xpc::encodeMessage(xpc::Message{
                                                 xpc::kFlagAlwaysSet | xpc::kFlagDataPresent, 0, std::move(body)}));
}

void RsdEndpoint::serve(Fd fd) {
  remote::XpcConnection conn(fd.get(), stopping_.fd());
  const auto idle = [&] { return std::chrono::steady_clock::now() + options_.idleLimit; };
  if (!conn.readPreface(idle())) return;

  const std::string settings = remote::openingSettings();
  std::string reply;
  switch (behaviour_.load()) {
    case RsdBehaviour::Answer: reply = remote::deviceOpening() + handshakeMessage(); break;
    case RsdBehaviour::Silent: {
      // Raw reads: the connection reader would acknowledge the client's SETTINGS.
      char buf[4096];
      while (readSome(fd.get(), buf, sizeof buf, idle(), stopping_.fd())) {
      }
      return;
    }
    case RsdBehaviour::Hang: reply = remote::deviceOpening(); break;
    case RsdBehaviour::Garbage: reply = "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n\r\n"; break;
    case RsdBehaviour::ResetStream: reply = settings + h2::rstStreamFrame(remote::kRootStream, kStreamClosed); break;
    case RsdBehaviour::GoAway: reply = settings + h2::goAwayFrame(0, 0); break;
  }
  if (!reply.empty() && !conn.send(reply, idle())) return;

  // Read until the client leaves, keeping the UUID of its announce, if it sends one.
  for (;;) {
    auto m = conn.nextMessage(idle());
    if (!m) return;
    const auto* body = rsd::handshakeBody(m->message);
    const auto* uuid = body ? body->find("UUID") : nullptr;
    if (uuid && uuid->as<xpc::Uuid>()) {
      std::lock_guard lock(mu_);
      hostUuid_ = *uuid->as<xpc::Uuid>();
      announced_.notify_all();
    }
  }
}

}  // namespace morvane::devsim
