#include "devsim/usb/usb_sim.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <charconv>
#include <csignal>
#include <cstring>

#include "base/os_error.hpp"
#include "base/socket.hpp"
#include "devsim/usb/amfi_service.hpp"
#include "devsim/usb/conn.hpp"
#include "devsim/usb/usbmux_server.hpp"

namespace morvane::devsim {

namespace {

constexpr std::string_view kUnixPrefix = "UNIX:";

Result<Fd> listenUnix(const std::string& path) {
  sockaddr_un sa{};
  if (path.empty() || path.size() >= sizeof sa.sun_path) return fail("devsim: bad socket path " + path);
  Fd fd(socketCloexec(AF_UNIX, SOCK_STREAM, 0));
  if (!fd.valid()) return fail("devsim: socket: " + errnoText(errno));
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.c_str(), path.size());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return fail("devsim: bind " + path + ": " + errnoText(errno));
  if (::listen(fd.get(), SOMAXCONN) != 0) return fail("devsim: listen " + path + ": " + errnoText(errno));
  return fd;
}

}  // namespace

UsbSim::UsbSim(ServerTimings timings) : timings_(timings) {
  services_.add(kAmfiServiceName, amfiService(table_, timings_));
}

UsbSim::~UsbSim() {
  stop();
}

Result<std::string> UsbSim::start(const std::string& listenAddress) {
  if (listener_.valid()) return fail("devsim: already started");
  std::signal(SIGPIPE, SIG_IGN);
  std::string address;
  if (listenAddress.starts_with(kUnixPrefix)) {
    std::string path = listenAddress.substr(kUnixPrefix.size());
    auto fd = listenUnix(path);
    if (!fd) return fail(fd.error());
    listener_ = std::move(*fd);
    unixPath_ = path;
    address = listenAddress;
  } else {
    auto colon = listenAddress.rfind(':');
    std::string host = listenAddress.substr(0, colon == std::string::npos ? 0 : colon);
    int port = -1;
    if (colon != std::string::npos) {
      const char* first = listenAddress.data() + colon + 1;
      const char* last = listenAddress.data() + listenAddress.size();
      auto [end, ec] = std::from_chars(first, last, port);
      if (ec != std::errc() || end != last || first == last || port > 65535) port = -1;
    }
    if (port < 0 || !isLoopbackHost(host))
      return fail("devsim: listen address must be UNIX:<path> or a loopback host:port, not " + listenAddress);
    auto fd = listenTcp(host, port);
    if (!fd) return fail(fd.error());
    listener_ = std::move(*fd);
    address = (host == "localhost" ? "127.0.0.1" : host) + ":" + std::to_string(localPort(listener_.get()));
  }
  stop_.clear();
  acceptor_ = std::thread([this] { acceptLoop(); });
  return address;
}

void UsbSim::acceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents & POLLIN) return;
    Fd client(acceptCloexec(listener_.get()));
    if (!client.valid()) continue;
    reapFinished();
    std::lock_guard lock(mu_);
    Worker& w = workers_.emplace_back();
    w.thread = std::thread([this, fd = std::move(client), done = w.done]() mutable {
      Conn conn(std::move(fd), stop_.fd());
      serveUsbmuxClient(conn, table_, services_, timings_);
      done->store(true);
    });
  }
}

void UsbSim::reapFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& w : finished) w.thread.join();
}

void UsbSim::stop() {
  if (!listener_.valid()) return;
  stop_.notify();
  if (acceptor_.joinable()) acceptor_.join();
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    all.swap(workers_);
  }
  for (Worker& w : all) w.thread.join();
  listener_.reset();
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
  unixPath_.clear();
}

}  // namespace morvane::devsim
