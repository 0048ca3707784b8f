#include "devsim/hub.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/socket.hpp"
#include "device/net/tcp.hpp"
#include "devsim/hub_session.hpp"
#include "devsim/refusal.hpp"

namespace morvane::devsim {
namespace {

Result<Fd> listenLoopback(const std::string& host, uint16_t port) {
  if (!isLoopbackHost(host)) return fail(fmt::format("devsim: {} is not a loopback address", host));
  auto fd = listenTcp(host, port);
  if (!fd) return fail(Error::wrapping(fd.error(), "devsim: " + fd.error().text()));
  return fd;
}

}  // namespace

Result<std::unique_ptr<Hub>> Hub::start(std::shared_ptr<Device> device, HubOptions options) {
  if (!options.listen) return std::unique_ptr<Hub>(new Hub(std::move(device), Fd(), options.host, options.port));
  auto fd = listenLoopback(options.host, options.port);
  if (!fd) return std::unexpected(fd.error());
  const auto port = static_cast<uint16_t>(localPort(fd->get()));
  std::unique_ptr<Hub> hub(new Hub(std::move(device), std::move(*fd), options.host, port));
  hub->acceptor_ = std::thread([h = hub.get()] { h->acceptLoop(); });
  return hub;
}

Hub::Hub(std::shared_ptr<Device> device, Fd listener, std::string host, uint16_t port)
    : device_(std::move(device)), listener_(std::move(listener)), host_(std::move(host)), port_(port) {}

Hub::~Hub() {
  stop();
}

void Hub::acceptLoop() {
  for (;;) {
    pollfd p[2] = {{listener_.get(), POLLIN, 0}, {stopping_.fd(), POLLIN, 0}};
    if (::poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    Fd client(::accept(listener_.get(), nullptr, nullptr));
    if (!client.valid()) continue;
    ::fcntl(client.get(), F_SETFD, FD_CLOEXEC);
    net::configureMessageSocket(client.get());

    std::lock_guard lock(mu_);
    if (stopped_) return;
    serveClient(std::move(client));
  }
}

void Hub::adopt(Fd client) {
  std::lock_guard lock(mu_);
  if (!stopped_) serveClient(std::move(client));
}

void Hub::serveClient(Fd client) {
  if (!reachable_) {
    refuseConnection(std::move(client));
    return;
  }
  auto stream = std::make_shared<net::SocketStream>(std::move(client), "devsim client");
  sessions_.push_back({stream, std::thread([device = device_, stream] {
                         HubSession(*device, *stream).serve();
                         stream->shutdown();
                       })});
}

void Hub::setReachable(bool reachable) {
  std::lock_guard lock(mu_);
  reachable_ = reachable;
  if (!reachable) {
    for (auto& s : sessions_) s.stream->shutdown();
  }
}

void Hub::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    for (auto& s : sessions_) s.stream->shutdown();
  }
  stopping_.notify();
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& s : sessions_) s.task.join();
  listener_.reset();
}

}  // namespace morvane::devsim
