#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// One task at a time accepts. Having accepted, it hands accepting on to another pool thread and
// serves the new connection itself: the thread that is already awake answers, and the next
// accept waits on a thread of its own.
struct Server::Shared {
  ConnectionContext ctx;
  Waker stop;
  ConnectionTable table;
  Fd listener;
  size_t refused = 0;  // counted by the accepting task
  size_t evicted = 0;
  std::mutex mu;
  std::condition_variable acceptingEnded;
  std::optional<Status> result;  // why accepting ended

  void accept(const std::shared_ptr<Shared>& self);
  // Registers the connection, or closes it over the cap; its ticket when admitted.
  std::optional<ConnectionTable::Ticket> admit(int fd);
  void end(Status why);
};

void Server::Shared::accept(const std::shared_ptr<Shared>& self) {
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    if (auto st = waitReadable(listener.get(), kNoDeadline, stop.fd()); !st) {
      return end(isError(st.error(), kErrCanceled) ? fail(kErrServerClosed) : fail(st.error()));
    }
    const int fd = ::accept(listener.get(), nullptr, nullptr);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) continue;
      if (!temporaryAcceptError(err)) return end(fail(fmt::format("accept: {}", errnoText(err))));
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
        // Out of descriptors or memory: back off instead of spinning, as connections close.
        (void)waitReadable(-1, std::chrono::steady_clock::now() + delay, stop.fd());
        delay = std::min(delay * 2, std::chrono::milliseconds(1000));
      }
      continue;
    }
    delay = std::chrono::milliseconds(5);
    const int sock = moveAboveSelectRange(fd);
    const auto ticket = admit(sock);
    if (!ticket) continue;
    try {
      connectionThreads().post([self] { self->accept(self); });
    } catch (const std::system_error& e) {
      // No thread to be had: this connection goes and this task keeps accepting.
      log::warn("no se pudo atender una conexión", {{"err", e.what()}});
      table.remove(*ticket);
      ::close(sock);
      continue;
    }
    serveConnection(Fd(sock), ctx, *ticket);
    return;
  }
}

std::optional<ConnectionTable::Ticket> Server::Shared::admit(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const auto admission = table.admit(fd);
  switch (admission.outcome) {
    case ConnectionTable::Outcome::Refused:
      ::close(fd);
      log::debug("demasiadas conexiones abiertas; se rechaza una nueva", {{"rechazadas", ++refused}});
      return std::nullopt;
    case ConnectionTable::Outcome::AdmittedInPlaceOfIdle:
      log::debug("demasiadas conexiones abiertas; se cierra la que más esperaba", {{"cerradas", ++evicted}});
      break;
    case ConnectionTable::Outcome::Admitted: break;
  }
  setNonBlocking(fd);
  return admission.ticket;
}

void Server::Shared::end(Status why) {
  listener.reset();
  std::lock_guard lock(mu);
  result = std::move(why);
  acceptingEnded.notify_all();
}

Server::Server(Handler handler, ServerLimits limits) : shared_(std::make_shared<Shared>()) {
  shared_->ctx = ConnectionContext{std::move(handler), limits, &shared_->stop, &shared_->table};
}

Server::~Server() = default;

Status Server::serve(Fd listener) {
  raiseDescriptorLimit();
  setNonBlocking(listener.get());
  shared_->listener = std::move(listener);
  try {
    connectionThreads().post([shared = shared_] { shared->accept(shared); });
  } catch (const std::system_error& e) {
    return fail(Error(e.what()));
  }
  std::unique_lock lock(shared_->mu);
  shared_->acceptingEnded.wait(lock, [&] { return shared_->result.has_value(); });
  return *shared_->result;
}

bool Server::shutdown(std::chrono::milliseconds limit) {
  shared_->stop.notify();
  return shared_->table.waitEmpty(limit);
}

}  // namespace morvane::http
