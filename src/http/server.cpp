#include "http/server.hpp"

#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/descriptors.hpp"
#include "base/log.hpp"
#include "base/os_error.hpp"
#include "base/socket.hpp"
#include "base/task_pool.hpp"
#include "base/waker.hpp"
#include "http/connection.hpp"
#include "http/connection_table.hpp"

namespace morvane::http {

const Error& kErrServerClosed = Error::lasting("http: Server closed");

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

// One task at a time accepts, taking everything queued at once. Every connection but the last
// goes to a thread of its own; the last one the accepting task serves itself, after handing
// accepting on: for one client at a time the thread that is already awake answers, and a burst
// of connections is taken off the queue without waiting for a thread each.
struct Server::Shared {
  explicit Shared(ConnectionContext c) : ctx(std::move(c)) {}

  ConnectionContext ctx;
  Waker& stop = *ctx.stop;
  ConnectionTable& table = *ctx.table;
  Fd listener;
  size_t refused = 0;  // counted by the accepting task
  size_t evicted = 0;
  std::mutex mu;
  std::condition_variable acceptingEnded;
  std::optional<Status> result;  // why accepting ended

  struct Accepted {
    int fd;
    ConnectionTable::Ticket ticket;
  };
  void accept(const std::shared_ptr<Shared>& self);
  // Registers the connection, or closes it over the cap; none when there is nothing more to do
  // here.
  std::optional<Accepted> admit(int fd);
  // Serves the connection on another thread; closes it when there is none to be had.
  void handOff(const std::shared_ptr<Shared>& self, Accepted c);
  void end(Status why);
};

void Server::Shared::accept(const std::shared_ptr<Shared>& self) {
  auto delay = std::chrono::milliseconds(5);
  for (;;) {
    if (auto st = waitReadable(listener.get(), kNoDeadline, stop.fd()); !st) {
      return end(isError(st.error(), kErrCanceled) ? fail(kErrServerClosed) : fail(st.error()));
    }
    std::optional<Accepted> last;
    std::optional<Status> fatal;
    for (;;) {
      const int fd = ::accept(listener.get(), nullptr, nullptr);
      if (fd < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        if (!temporaryAcceptError(err)) {
          fatal = fail(fmt::format("accept: {}", errnoText(err)));
          break;
        }
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // Out of descriptors or memory: back off instead of spinning, as connections close.
          (void)waitReadable(-1, std::chrono::steady_clock::now() + delay, stop.fd());
          delay = std::min(delay * 2, std::chrono::milliseconds(1000));
          break;
        }
        continue;
      }
      delay = std::chrono::milliseconds(5);
      auto accepted = admit(moveAboveSelectRange(fd));
      if (!accepted) continue;
      if (last) handOff(self, *last);
      last = accepted;
    }
    if (fatal) {
      if (last) handOff(self, *last);
      return end(std::move(*fatal));
    }
    if (!last) continue;
    try {
      connectionThreads().post([self] { self->accept(self); });
    } catch (const std::system_error& e) {
      // No thread to take over accepting: this task keeps it, and the connection goes.
      log::warn("no se pudo atender una conexión", {{"err", e.what()}});
      table.remove(last->ticket);
      ::close(last->fd);
      continue;
    }
    serveConnection(Fd(last->fd), ctx, last->ticket);
    return;
  }
}

void Server::Shared::handOff(const std::shared_ptr<Shared>& self, Accepted c) {
  try {
    connectionThreads().post([self, c] { serveConnection(Fd(c.fd), self->ctx, c.ticket); });
  } catch (const std::system_error& e) {
    log::warn("no se pudo atender una conexión", {{"err", e.what()}});
    table.remove(c.ticket);
    ::close(c.fd);
  }
}

std::optional<Server::Shared::Accepted> Server::Shared::admit(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  // Ready before it is registered: from then on another thread may serve it.
  setNonBlocking(fd);
  const auto admission = table.admit(fd);
  switch (admission.outcome) {
    case ConnectionTable::Outcome::Refused:
      ::close(fd);
      log::debug("demasiadas conexiones abiertas; se rechaza una nueva", {{"rechazadas", ++refused}});
      return std::nullopt;
    case ConnectionTable::Outcome::AdmittedInPlaceOfWaiting:
      // The thread of the connection it replaces serves it.
      log::debug("demasiadas conexiones abiertas; se cierra la que más esperaba", {{"cerradas", ++evicted}});
      return std::nullopt;
    case ConnectionTable::Outcome::Admitted: break;
  }
  return Accepted{fd, *admission.ticket};
}

void Server::Shared::end(Status why) {
  listener.reset();
  std::lock_guard lock(mu);
  result = std::move(why);
  acceptingEnded.notify_all();
}

Server::Server(Handler handler, ServerLimits limits)
    : shared_(std::make_shared<Shared>(ConnectionContext{std::move(handler), limits, std::make_shared<Waker>(),
                                                         std::make_shared<ConnectionTable>()})) {}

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
