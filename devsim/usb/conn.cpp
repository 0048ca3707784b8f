#include "devsim/usb/conn.hpp"

#include <poll.h>

#include <chrono>

namespace morvane::devsim {

namespace {
// The host's TLS code never checks the device certificate; requesting its certificate lets the
// device check that it is the root of the pair record.
int acceptAnyCertificate(int, X509_STORE_CTX*) {
  return 1;
}
}  // namespace

Conn::Conn(Fd fd, int cancelFd) : fd_(std::move(fd)), cancel_(cancelFd) {
  setNonBlocking(fd_.get());
}

Conn::~Conn() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
}

Result<size_t> Conn::readSome(char* buf, size_t size, SteadyTime deadline) {
  if (!ssl_) return morvane::readSome(fd_.get(), buf, size, deadline, cancel_);
  for (;;) {
    int n = SSL_read(ssl_, buf, static_cast<int>(size));
    if (n > 0) return static_cast<size_t>(n);
    int err = SSL_get_error(ssl_, n);
    if (err == SSL_ERROR_ZERO_RETURN) return fail(kErrEOF);
    if (auto waited = waitFor(err, deadline); !waited) return fail(waited.error());
  }
}

Status Conn::readExact(char* buf, size_t size, SteadyTime deadline) {
  for (size_t got = 0; got < size;) {
    auto n = readSome(buf + got, size - got, deadline);
    if (!n) return fail(n.error());
    got += *n;
  }
  return {};
}

Status Conn::writeAll(std::string_view data, SteadyTime deadline) {
  if (!ssl_) return morvane::writeAll(fd_.get(), data, deadline);
  while (!data.empty()) {
    int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (auto waited = waitFor(SSL_get_error(ssl_, n), deadline); !waited) return waited;
  }
  return {};
}

Status Conn::waitFor(int sslError, SteadyTime deadline) {
  short events = sslError == SSL_ERROR_WANT_READ ? POLLIN : sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
  if (events == 0) return fail("tls: connection failed");
  for (;;) {
    int timeout = -1;
    if (deadline != kNoDeadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(kErrTimeout);
      timeout = static_cast<int>(left.count());
    }
    pollfd fds[2] = {{fd_.get(), events, 0}, {cancel_, POLLIN, 0}};
    int rc = ::poll(fds, cancel_ >= 0 ? 2 : 1, timeout);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail("poll failed");
    if (cancel_ >= 0 && (fds[1].revents & POLLIN)) return fail(kErrCanceled);
    if (fds[0].revents) return {};
  }
}

Status Conn::startTls(const PairMaterial& material, SteadyTime deadline) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) return fail("tls: no context");
  // Current devices negotiate TLS 1.2; the host caps devices older than iOS 10 at TLS 1.0, which
  // OpenSSL 3 allows only at security level 0.
  SSL_CTX_set_max_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_security_level(ctx_, 0);
  SSL_CTX_use_certificate(ctx_, material.deviceCert.get());
  SSL_CTX_use_PrivateKey(ctx_, material.deviceKey.get());
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, acceptAnyCertificate);
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_.get());
  SSL_set_accept_state(ssl_);
  for (;;) {
    int rc = SSL_do_handshake(ssl_);
    if (rc == 1) break;
    if (auto waited = waitFor(SSL_get_error(ssl_, rc), deadline); !waited) return waited;
  }
  X509* peer = SSL_get1_peer_certificate(ssl_);
  bool matches = peer && X509_cmp(peer, material.rootCert.get()) == 0;
  X509_free(peer);
  if (!matches) return fail("tls: the host did not present the pair record's root certificate");
  return {};
}

Status Conn::endTlsAfterPeer(SteadyTime deadline) {
  char byte;
  auto n = readSome(&byte, 1, deadline);
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  if (n) return fail("tls: data after StopSession where close_notify belongs");
  return n.error().is(kErrEOF) ? Status{} : fail(n.error());
}

Result<bool> Conn::waitForNewsOrPeer(int news) {
  for (;;) {
    pollfd fds[3] = {{fd_.get(), POLLIN, 0}, {news, POLLIN, 0}, {cancel_, POLLIN, 0}};
    int rc = ::poll(fds, cancel_ >= 0 ? 3 : 2, -1);
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return fail("poll failed");
    if (cancel_ >= 0 && (fds[2].revents & POLLIN)) return fail(kErrCanceled);
    if (fds[0].revents) return false;
    if (fds[1].revents) return true;
  }
}

void Conn::hangUntilCanceled() {
  (void)waitReadable(cancel_, kNoDeadline);
}

}  // namespace morvane::devsim
