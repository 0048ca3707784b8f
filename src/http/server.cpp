#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/socket.hpp"
#include "base/task_pool.hpp"
#include "base/waker.hpp"
#include "http/connection.hpp"
#include "http/connection_table.hpp"
#include "http/descriptors.hpp"

namespace morvane::http {

const Error kErrServerClosed("http: Server closed");

namespace {

WorkerPool& connectionThreads() {
  // Never destroyed: idle workers wait on it until the process ends.
  static WorkerPool* pool = new WorkerPool(kIdleConnectionThreads, kWorkerIdleLimit);
  return *pool;
}

bool temporaryAcceptError(int err) {
  return err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM ||
         err == EPROTO;
}

}  // namespace

struct Server::Shared {
  ConnectionContext ctx;
  Waker stop;
  ConnectionTable table;
  size_t refused = 0;  // counted by the accepting task only
  size_t evicted = 0;
};

Server::Server(Handler handler, ServerLimits limits) : shared_(std::make_shared<Shared>()) {
  shared_->ctx = ConnectionContext{std::move(handler), limits, &shared_->stop, &shared_->table};
}

Server::~Server() = default;

Status Server::serve(Fd listener) {
  raiseDescriptorLimit();
  setNonBlocking(listener.get());
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    if (auto st = waitReadable(listener.get(), kNoDeadline, shared_->stop.fd()); !st) {
      if (isError(st.error(), kErrCanceled)) return fail(kErrServerClosed);
      return fail(st.error());
    }
    // Everything already queued, then back to waiting.
    for (;;) {
      const int fd = ::accept(listener.get(), nullptr, nullptr);
      if (fd < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (!temporaryAcceptError(err)) return fail(fmt::format("accept: {}", errnoText(err)));
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        // Out of descriptors or memory: back off instead of spinning, as connections close.
        (void)waitReadable(-1, std::chrono::steady_clock::now() + delay, shared_->stop.fd());
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
        break;
      }
      delay = std::chrono::milliseconds(5);
      admit(Fd(moveAboveSelectRange(fd)));
    }
  }
}

void Server::admit(Fd sock) {
  ::fcntl(sock.get(), F_SETFD, FD_CLOEXEC);
  const auto admission = shared_->table.admit(sock.get());
  switch (admission.outcome) {
    case ConnectionTable::Outcome::Refused:
      log::debug("demasiadas conexiones abiertas; se rechaza una nueva", {{"rechazadas", ++shared_->refused}});
      return;
    case ConnectionTable::Outcome::AdmittedInPlaceOfIdle:
      log::debug("demasiadas conexiones abiertas; se cierra la que más esperaba", {{"cerradas", ++shared_->evicted}});
      break;
    case ConnectionTable::Outcome::Admitted: break;
  }
  setNonBlocking(sock.get());
  const int fd = sock.release();
  try {
    connectionThreads().post([shared = shared_, fd, ticket = *admission.ticket] {
      serveConnection(Fd(fd), shared->ctx, ticket);
    });
  } catch (const std::system_error& e) {
    // No thread to be had: this connection goes, the server stays.
    log::warn("no se pudo atender una conexión", {{"err", e.what()}});
    shared_->table.remove(*admission.ticket);
    ::close(fd);
  }
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  shared_->stop.notify();
  return shared_->table.waitEmpty(limit);
}

}  // namespace morvane::http
