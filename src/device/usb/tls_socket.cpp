/*
 * Reads and writes one non-blocking socket, directly while ssl_ is null and through OpenSSL while
 * it is set; handshake() sets it, endTls() and dropTls() clear it. The waiting calls try the
 * operation first and, when OpenSSL needs the socket readable or writable, sleep in waitFor() and
 * try again. readNow() and seal() serve an event loop instead and do not sleep. readAhead() and
 * gatherWrites() act on the current session, so they come after the handshake and must be repeated
 * after a new one.
 */
#include "device/usb/tls_socket.hpp"

#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "base/os_error.hpp"

namespace morvane::device {

const Error& kErrTls = Error::lasting("tls: failed");

namespace {

Error tlsFailure(const char* what) {
  char text[256] = "connection failed";
  // Reports the oldest entry of OpenSSL's per-thread error queue, or "connection failed" when the
  // queue is empty. The rest is then cleared so that it cannot colour a later error.
  if (unsigned long code = ERR_get_error(); code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(std::string("tls: ") + what + ": " + text).as(kErrTls);
}

}  // namespace

TlsSocket::TlsSocket(Fd fd, int cancelFd) : fd_(std::move(fd)), cancel_(cancelFd) {
  // Deadlines depend on this: on a blocking socket the OpenSSL calls would sleep inside the
  // library instead of returning WANT_READ or WANT_WRITE to the loops here.
  setNonBlocking(fd_.get());
#ifdef SO_NOSIGPIPE
  const int on = 1;
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

TlsSocket::~TlsSocket() {
  dropTls();
}

Result<size_t> TlsSocket::readSome(char* buf, size_t size, SteadyTime deadline) {
  if (!ssl_) return morvane::readSome(fd_.get(), buf, size, deadline, cancel_);
  for (;;) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by earlier work could
    // make a plain "try again" look like a failure. Each OpenSSL read, write, handshake and
    // shutdown here is preceded by this call.
    ERR_clear_error();
    const int n = SSL_read(ssl_, buf, static_cast<int>(size));
    if (n > 0) return static_cast<size_t>(n);
    const int err = SSL_get_error(ssl_, n);
    // A peer that closes without a close_notify has ended the stream all the same.
    if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) return fail(kErrEOF);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return fail(tlsFailure("read"));
    // A read may have to wait for writability, and a write for readability, because TLS exchanges
    // messages of its own; err decides which, not the direction of the call.
    if (auto waited = waitFor(err, deadline); !waited) return fail(waited.error());
  }
}

Status TlsSocket::readExact(char* buf, size_t size, SteadyTime deadline) {
  for (size_t got = 0; got < size;) {
    auto n = readSome(buf + got, size - got, deadline);
    if (!n) return fail(n.error());
    got += *n;
  }
  return {};
}

Status TlsSocket::writeAll(std::string_view data, SteadyTime deadline) {
  if (!ssl_) return morvane::writeAll(fd_.get(), data, deadline);
  while (!data.empty()) {
    ERR_clear_error();
    const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (n > 0) {
      // The view moves on only after success. After WANT_READ or WANT_WRITE OpenSSL expects the
      // same data again, so the retry must pass the unchanged view.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    const int err = SSL_get_error(ssl_, n);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return fail(tlsFailure("write"));
    if (auto waited = waitFor(err, deadline); !waited) return waited;
  }
  return {};
}

Result<size_t> TlsSocket::readNow(char* buf, size_t size, Wait& wait) {
  wait = Wait::none;
  if (!ssl_) {
    const ssize_t n = ::read(fd_.get(), buf, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return fail(kErrEOF);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      // An interrupted read is treated like an empty socket: the caller goes back to its loop,
      // which wakes at once if bytes are there.
      wait = Wait::readable;
      return 0;
    }
    return fail("read: " + errnoText(errno));
  }
  ERR_clear_error();
  const int n = SSL_read(ssl_, buf, static_cast<int>(size));
  if (n > 0) return static_cast<size_t>(n);
  const int err = SSL_get_error(ssl_, n);
  if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0)) return fail(kErrEOF);
  if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
    wait = err == SSL_ERROR_WANT_READ ? Wait::readable : Wait::writable;
    return 0;
  }
  return fail(tlsFailure("read"));
}

void TlsSocket::readAhead() {
  // With this on, whole records can sit inside OpenSSL while poll sees nothing on the descriptor.
  // A reader that stops before readNow() asks to wait could therefore sleep on data it already
  // has.
  if (ssl_) SSL_set_read_ahead(ssl_, 1);
}

void TlsSocket::gatherWrites() {
  if (!ssl_ || gathered_) return;
  gathered_ = BIO_new(BIO_s_mem());
  // Only the write side is replaced, so reads still come from the socket. The session now owns the
  // BIO, and gathered_ is just a borrowed pointer to it.
  if (gathered_) SSL_set0_wbio(ssl_, gathered_);
}

Status TlsSocket::seal(std::string_view data, std::string& out) {
  if (!ssl_) {
    out.append(data);
    return {};
  }
  ERR_clear_error();
  const int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (n <= 0) return fail(tlsFailure("write"));
  // Takes whatever has gathered, so output TLS produced during earlier reads goes out ahead of
  // this record, in the order it was made.
  takeOutput(out);
  return {};
}

void TlsSocket::takeOutput(std::string& out) {
  if (!gathered_) return;
  char* bytes = nullptr;
  const long n = BIO_get_mem_data(gathered_, &bytes);
  if (n > 0) out.append(bytes, static_cast<size_t>(n));
  (void)BIO_reset(gathered_);
}

Status TlsSocket::waitFor(int sslError, SteadyTime deadline) {
  const short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
  for (;;) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The remaining time is cut to whole milliseconds, so 0.6 ms left counts as 0 and times out.
      // Longer waits are capped to fit poll's int; when a capped poll returns 0, the loop works
      // out the remainder afresh.
      if (left.count() <= 0) return fail(kErrTimeout);
      timeout = static_cast<int>(std::min<int64_t>(left.count(), 1'000'000'000));
    }
    pollfd fds[2] = {{fd_.get(), events, 0}, {cancel_, POLLIN, 0}};
    const int rc = ::poll(fds, cancel_ >= 0 ? 2 : 1, timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail("tls: poll failed");
    // Cancel is looked at first and wins when the socket is ready too.
    if (cancel_ >= 0 && (fds[1].revents & POLLIN)) return fail(kErrCanceled);
    // Any event ends the wait, errors and hang-ups included; the OpenSSL call that follows finds
    // out what happened.
    if (fds[0].revents) return {};
  }
}

Status TlsSocket::handshake(SSL_CTX* ctx, TlsRole role, SteadyTime deadline) {
  dropTls();
  ssl_ = SSL_new(ctx);
  if (!ssl_) return fail(tlsFailure("handshake"));
  // The session borrows the descriptor without owning it, so freeing the session leaves the socket
  // open for plain bytes.
  SSL_set_fd(ssl_, fd_.get());
  if (role == TlsRole::server)
    SSL_set_accept_state(ssl_);
  else
    SSL_set_connect_state(ssl_);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(ssl_);
    if (rc == 1) return {};
    const int err = SSL_get_error(ssl_, rc);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return fail(tlsFailure("handshake"));
    if (auto waited = waitFor(err, deadline); !waited) {
      return fail(Error::wrapping(waited.error(), "tls: handshake: " + waited.error().text()).as(kErrTls));
    }
  }
}

void TlsSocket::endTls(SteadyTime deadline) {
  if (!ssl_) return;
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_shutdown(ssl_);
    // 0: our close_notify is out; the peer's is not awaited.
    if (rc >= 0) break;
    const int err = SSL_get_error(ssl_, rc);
    // A failed shutdown or wait is not reported: the loop gives up, and the session is dropped all
    // the same, so the socket is plain on return in each case.
    if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || !waitFor(err, deadline)) break;
  }
  dropTls();
}

void TlsSocket::dropTls() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  // SSL_free has already freed the memory BIO along with the session, so the pointer is only
  // cleared; freeing it here would free it twice.
  gathered_ = nullptr;
}

}  // namespace morvane::device
