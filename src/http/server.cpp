#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/os_error.hpp"
#include "base/socket.hpp"
#include "base/waker.hpp"
#include "http/connection.hpp"

namespace morvane::http {

const Error kErrServerClosed("http: Server closed");

struct Server::Shared {
  ConnectionContext ctx;
  Waker stop;
  std::mutex mu;
  std::condition_variable cv;
  int active = 0;  // connection threads still running
};

Server::Server(Handler handler, ServerLimits limits) : shared_(std::make_shared<Shared>()) {
  shared_->ctx = ConnectionContext{std::move(handler), limits, &shared_->stop};
}

Server::~Server() = default;

namespace {

bool temporaryAcceptError(int err) {
  return err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
         err == EAGAIN || err == EWOULDBLOCK || err == EPROTO;
}

}  // namespace

Status Server::serve(Fd listener) {
  setNonBlocking(listener.get());
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    if (auto st = waitReadable(listener.get(), kNoDeadline, shared_->stop.fd()); !st) {
      if (isError(st.error(), kErrCanceled)) return fail(kErrServerClosed);
      return fail(st.error());
    }
    const int fd = ::accept(listener.get(), nullptr, nullptr);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) continue;
      if (!temporaryAcceptError(err)) return fail(fmt::format("accept: {}", errnoText(err)));
      // Out of descriptors or memory: back off instead of spinning, as connections close.
      (void)waitReadable(-1, std::chrono::steady_clock::now() + delay, shared_->stop.fd());
      delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      continue;
    }
    delay = std::chrono::milliseconds(5);
    Fd sock(fd);
    ::fcntl(sock.get(), F_SETFD, FD_CLOEXEC);
    setNonBlocking(sock.get());
    {
      std::lock_guard lock(shared_->mu);
      ++shared_->active;
    }
    std::thread([shared = shared_, sock = std::move(sock)]() mutable {
      serveConnection(std::move(sock), shared->ctx);
      std::lock_guard lock(shared->mu);
      --shared->active;
      shared->cv.notify_all();
    }).detach();
  }
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  shared_->stop.notify();
  std::unique_lock lock(shared_->mu);
  return shared_->cv.wait_for(lock, limit, [&] { return shared_->active == 0; });
}

}  // namespace morvane::http
